// catalogue_test.cc: the numbering of the message catalogue, the VORNError
// table against it, and the SIDF name lookup.

#include "message_catalogue.h"

#include <gtest/gtest.h>

#include <string>

#include "sidf_field_name.h"
#include "vorn_error.h"

namespace {

// Pins the catalogue's numbering by comparing literal texts at chosen numbers, then walks the
// error table downwards and ties its codes to those numbers. Stored texts and looked-up texts are
// compared separately, so a wrong table entry can be told from a wrong lookup. The last test needs
// neither table and covers the fallback name for SIDF identifiers.
TEST(Catalogue, NumberedEntries) {
  struct Entry {
    uint32_t number;
    const char *text;
  };
  const Entry entries[] = {
      {1, "SYS:SYSTEM/"},       {2, "/tmp/vorn$temp."},   {3, "Exclude major VORN resources"},
      {16, "ERROR LOG"},        {17, "SKIPPED DATA SETS"}, {18, ":"},
      {19, "/"},                {20, "/\\"},              {22, "\r\n\r\n"},
      {23, "::"},               {24, "%03X"},             {25, "Linux"},
      {41, "\r\n  "},           {47, "<Invalid name space>"}, {48, "<Unknown>"},
      {52, "/tmp/VORN/VORN$TEMP.*"}, {59, "/"},           {66, "Server Specific Info"},
      {69, "."},                {77, ".\\STARTUP.XCF"},   {79, "/tmp/TREMLIN.XLM"},
      {82, "Full Pool"},        {87, "StartupOnly"},      {109, "Usage"},
      {118, "Example"},         {122, "DOS"},             {126, "LONG"},
      {209, "Exclude hard and symbolic link information: "},
      {256, "Access has been denied. An invalid username or password was used."},
      {286, " "},               {335, "Message number is invalid"},
      {336, "Do not demigrate migrated datasets (will ignore engine flags for the same)"},
      {338, "Volume restrictions cannot be restored as file system is not DRAV."},
      {340, "Opened dataSet handle reaches maximum limit."},
      {344, "Meta Data Modifier ID is not restored for %1$s because the volume is not AD-enabled."},
  };
  // A failed bind ends the test here, before the looked-up texts are compared.
  ASSERT_EQ(MessageCatalogue_BindDomain(), 0);
  for (const Entry &e : entries) {
    EXPECT_STREQ(GetMessageTextAsStored(e.number), e.text) << e.number;
    EXPECT_STREQ(GetMessageText(e.number), e.text) << e.number;  // no translation installed
  }
}

// gettext answers the catalogue header for ""; empty entries never ask it.
TEST(Catalogue, EmptyEntriesAndNumbersOutOfRange) {
  for (uint32_t number : {0u, 80u, 131u, 206u, 212u, 255u, 345u, 65535u, 0xFFFFFFFFu})
    EXPECT_STREQ(GetMessageText(number), "") << number;
  int filled = 0;
  for (uint32_t n = 0; n < MESSAGE_CATALOGUE_SIZE; ++n) filled += GetMessageTextAsStored(n)[0] != '\0';
  // The empty ranges are 131 to 206, which is 76 numbers, and 212 to 255, which is 44; 345 - 2 -
  // 76 - 44 - 7 leaves 216 filled entries.
  EXPECT_EQ(filled, 345 - 2 - 76 - 44 - 7);  // 0, 80, two empty ranges, seven unknown texts
}

TEST(ErrorTable, EveryCodeMatchesItsText) {
  int counted = 0;
  for (uint32_t code = VORN_ERR_FIRST; code >= VORN_ERR_LAST; --code, ++counted) {
    const VORNErrorInfo *info = GetVORNErrorInfo(code);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->code, code);
    // Text number 0 marks a code whose text comes from VORNErrorOwnText. The other codes must have
    // no own text, so a code has one source or the other.
    if (info->textNumber == 0) {
      EXPECT_NE(VORNErrorOwnText(code), nullptr) << std::hex << code;
      continue;
    }
    // Text numbers rise as codes fall: low word FFFF gives 256, FFFE gives 257 and FFC6 gives 256
    // + 57 = 313.
    EXPECT_EQ(info->textNumber, 256 + (0xFFFF - (code & 0xFFFF))) << std::hex << code;
    EXPECT_STRNE(GetMessageTextAsStored(info->textNumber), "") << std::hex << code;
    EXPECT_EQ(VORNErrorOwnText(code), nullptr);
  }
  EXPECT_EQ(counted, 85);
  // Counting down from low word FFFF, 85 codes end at FFAB, so FFAA is the first one past the
  // table.
  EXPECT_EQ(GetVORNErrorInfo(0xFFFDFFAA), nullptr);
  EXPECT_EQ(GetVORNErrorInfo(0), nullptr);
  EXPECT_STREQ(GetVORNErrorInfo(VORN_ERR_INVALID_PARAMETER)->memberName, "VORN_ERR_INVALID_PARAMETER");
  EXPECT_STREQ(GetMessageTextAsStored(GetVORNErrorInfo(VORN_ERR_OUT_OF_MEMORY)->textNumber),
               "Either the server is out of memory or memory allocation failed.");
  EXPECT_STREQ(VORNErrorOwnText(VORN_ERR_CLUSTER_TARGET_GONE),
               "Either the cluster target no longer exists or the pool has migrated.\n");
}

// The two identifiers take different routes to one answer: 0 is turned away before the lookup,
// while 0x12345 is looked up and not found.
TEST(SidfFieldName, UnknownIdentifierIsInvalidTag) {
  EXPECT_STREQ(GetSidfFieldName(0x12345), "INVALID_SIDF_TAG");
  EXPECT_STREQ(GetSidfFieldName(0), "INVALID_SIDF_TAG");
}

}  // namespace
