// message_catalogue_test.cc: the rows the toolkit and cbackup print, and
// which lookup each host's toolkit texts come through.

#include <gtest/gtest.h>

#include <string>

#include "client_messages.h"

namespace {

// The printf conversions of a text, in order ("%1$s %x" gives "1$s x"), so
// that a row moved to another number shows up as a mismatch with what its
// callers pass.
std::string Conversions(const char *text) {
  std::string out;
  for (const char *p = text; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    if (!out.empty()) out += ' ';
    ++p;
    while (*p != '\0' && std::string("diouxXfeEgGcsp").find(*p) == std::string::npos) out += *p++;
    if (*p == '\0') break;
    out += *p;
  }
  return out;
}

struct RowCase {
  uint32_t number;
  const char *conversions;  // what the callers pass
};

// Every row the toolkit prints, with the arguments its callers give.
const RowCase kToolkitRows[] = {
    {27, ""},     {33, ""},          {34, "x s"},   {35, ""},       {36, ""},
    {37, ""},     {39, "x"},         {40, "x"},     {41, "x"},      {43, "s"},
    {55, "1$s 2$x"}, {69, ""},       {70, ""},      {71, ""},       {76, "d"},
    {77, "d"},    {78, ""},          {79, ""},      {80, ""},       {81, ""},
    {82, ""},     {83, "x"},         {84, ""},      {85, ""},       {86, ""},
    {87, ""},     {88, ""},          {89, ""},      {90, ""},       {91, ""},
    {92, ""},     {93, ""},          {94, "s"},     {105, "s"},     {107, ""},
    {112, ""},    {114, ""},         {115, "s"},    {118, ""},      {119, ""},
    {121, ""},    {123, "1$d 2$s"},  {126, "1$d 2$s"}, {138, "s"},  {144, ""},
    {145, ""},    {146, "x s s"},    {155, ""},
};

TEST(ClientMessageCatalogue, ToolkitRowsTakeTheirCallersArguments) {
  for (const RowCase &row : kToolkitRows) {
    const char *text = GetClientMessageAsStored(row.number);
    EXPECT_STRNE(text, "") << "row " << row.number;
    EXPECT_EQ(Conversions(text), row.conversions) << "row " << row.number << ": " << text;
  }
}

TEST(ClientMessageCatalogue, RowsKeepTheirBlanksAndSpelling) {
  const struct {
    uint32_t number;
    const char *text;
  } kRows[] = {
      {0, "print this help"},
      {27, "error allocating memory"},
      {34, "Error %x ocurred during UTF-8 conversion for data set %s \n"},
      {55, "Failed to connect to  Vornkeeper %1$s with error %2$x"},
      {78, " Open "},
      {80, " Close"},
      {87, " Valid"},
      {88, " Excluded "},
      {89, " Exists   "},
      {144, "cbackup: Failed to backup: "},
      {145, "cbackup: Failed to restore: "},
      {146, "\ncbackup: Received error: 0x%x (%s) from %s"},
      {172, "This option backs up only the directory and not the content of the directory. "
            "This option is used in conjunction with -F option."},
  };
  for (const auto &row : kRows) EXPECT_STREQ(GetClientMessageAsStored(row.number), row.text);
}

TEST(ClientMessageCatalogue, EveryRowIsPresentAndNumbersOutsideGiveEmpty) {
  for (uint32_t n = 0; n < CLIENT_MESSAGE_COUNT; ++n) {
    ASSERT_NE(ClientMessageCatalogue[n], nullptr) << n;
    EXPECT_STRNE(ClientMessageCatalogue[n], "") << n;
  }
  for (uint32_t n : {CLIENT_MESSAGE_COUNT, 1000u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(GetClientMessageAsStored(n), "");
    EXPECT_STREQ(GetClientMessageTranslated(n), "");
    EXPECT_STREQ(GetToolkitMessage(n), "");
  }
}

TEST(ClientMessageCatalogue, UntranslatedRowShowsItself) {
  // No translation of the domain is installed on a build machine.
  EXPECT_STREQ(GetClientMessageTranslated(58), "Password: ");
  EXPECT_STREQ(GetClientMessageTranslated(146), GetClientMessageAsStored(146));
}

uint32_t g_asked = 0;
const char *MarkedSource(uint32_t number) {
  g_asked = number;
  return number == 27 ? "translated 27" : nullptr;
}

TEST(ToolkitMessages, ComeFromTheCatalogueUnlessAHostInstallsItsLookup) {
  // krvtool and krvls install nothing: the toolkit's rows, untranslated.
  SetToolkitMessageSource(nullptr);
  EXPECT_STREQ(GetToolkitMessage(34), ClientMessageCatalogue[34]);
  // cbackup installs its translating lookup.
  SetToolkitMessageSource(MarkedSource);
  EXPECT_STREQ(GetToolkitMessage(27), "translated 27");
  EXPECT_EQ(g_asked, 27u);
  EXPECT_STREQ(GetToolkitMessage(28), "");  // a null answer
  g_asked = 0;
  EXPECT_STREQ(GetToolkitMessage(CLIENT_MESSAGE_COUNT), "");
  EXPECT_EQ(g_asked, 0u) << "a number outside the catalogue reached the host";
  SetToolkitMessageSource(nullptr);
  EXPECT_STREQ(GetToolkitMessage(27), "error allocating memory");
}

}  // namespace
