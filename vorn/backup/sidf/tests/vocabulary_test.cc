// The vocabulary against the field coding and the debug log's name lookup:
// identifiers and names unique, every FID encodable, the fixed-size classes
// the same on both sides, and the section kinds the decoder classifies by.

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "sidf_field_name.h"
#include "sidf_fields.h"
#include "sidf_vocabulary.h"

namespace {

// Walks the whole table once, collecting identifiers and names in sets whose insert reports a
// duplicate through its second member.
TEST(SidfVocabulary, IdentifiersAndNamesAreUniqueAndEncodable) {
  // Without this check an empty table would pass, since the loop would have nothing to test.
  ASSERT_GT(SidfVocabularyCount, 100u);
  std::set<uint32_t> fids;
  std::set<std::string> names;
  for (uint32_t i = 0; i < SidfVocabularyCount; ++i) {
    const SidfVocabularyEntry &entry = SidfVocabulary[i];
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(fids.insert(entry.fid).second) << std::hex << entry.fid;
    EXPECT_TRUE(names.insert(entry.name).second);
    EXPECT_GT(std::strlen(entry.name), 0u);
    EXPECT_NE(entry.fid, 0u);
    EXPECT_NE(KRDFFidLength(entry.fid), 0u) << "FID would not read back";
    // Compares addresses, so the lookup must return this very entry of the table and not merely
    // one with the same identifier.
    EXPECT_EQ(SidfFindField(entry.fid), &entry);
  }
}

// Checks the coding in both directions: a field without a size byte must have the table's width,
// and every other field must answer 0. A width changed on one side alone fails here.
TEST(SidfVocabulary, FixedSizeClassesAgreeWithTheCoding) {
  for (uint32_t i = 0; i < SidfVocabularyCount; ++i) {
    const SidfVocabularyEntry &entry = SidfVocabulary[i];
    SCOPED_TRACE(entry.name);
    const bool noSizeByte = (entry.flags & SIDF_VOCAB_NO_SIZE_BYTE) != 0;
    EXPECT_EQ(KRDFFixedFieldSize(entry.fid), noSizeByte ? entry.width : 0u);
    // The rule runs one way only: the flag implies the fixed class, but a fixed field without the
    // flag is accepted.
    if (noSizeByte) {
      EXPECT_EQ(entry.dataClass, SIDF_DATA_FIXED);
    }
  }
}

TEST(SidfVocabulary, DebugLogNamesComeFromTheVocabulary) {
  for (uint32_t i = 0; i < SidfVocabularyCount; ++i) {
    EXPECT_STREQ(GetSidfFieldName(SidfVocabulary[i].fid), SidfVocabulary[i].name);
  }
  // The loop compares two views of the same table, so a wrong name there would still agree with
  // itself. These literals pin three names, and the last line pins the text for an unknown
  // identifier.
  EXPECT_STREQ(GetSidfFieldName(0x8152), "INHERITED_RIGHTS_MASK");
  EXPECT_STREQ(GetSidfFieldName(0x82800D), "SIDF_META_DATA_MODIFIER_NAME");
  EXPECT_STREQ(GetSidfFieldName(0x81EFE9), "VOLUME_RSTRCTNS_NAME");
  EXPECT_STREQ(GetSidfFieldName(0x123456), "INVALID_SIDF_TAG");
}

// Some entries, such as 0x1E and 0x81EFFF, are in the section table with the kind NONE. A kind of
// NONE therefore does not tell a listed section from a field like 0x29; only the null from
// SidfFindSection does.
TEST(SidfVocabulary, SectionKindsAndOffsetWidths) {
  struct Case {
    uint32_t fid;
    uint32_t kind;
    uint32_t offsetWidth;
  };
  const Case cases[] = {
      {0x0E, SIDF_SECTION_HEADER, 0},       {0x0C, SIDF_SECTION_HEADER, 0},
      {0x81EFCF, SIDF_SECTION_HEADER, 0},   {0x81EFFC, SIDF_SECTION_HEADER, 0},
      {0x0F, SIDF_SECTION_TRAILER, 0},      {0x0D, SIDF_SECTION_TRAILER, 0},
      {0x81EFCE, SIDF_SECTION_TRAILER, 0},  {0x81EFFB, SIDF_SECTION_TRAILER, 0},
      {0x10, SIDF_SECTION_FULL_PATHS, 8},   {0x13, SIDF_SECTION_CHARACTERISTICS, 8},
      {0x26, SIDF_SECTION_MAC, 1},          {0x80800A, SIDF_SECTION_NFS, 4},
      {0x8131, SIDF_SECTION_TRUSTEES, 4},   {0x81EFF7, SIDF_SECTION_VOLUME_RESTRICTIONS, 4},
      {0x1D, SIDF_SECTION_DATA_STREAM, 4},  {0x1E, SIDF_SECTION_NONE, 0},
      {0x1A, SIDF_SECTION_EXTENDED_ATTRIBUTES, 0}, {0x81EFFF, SIDF_SECTION_NONE, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.fid);
    const SidfSectionInfo *section = SidfFindSection(c.fid);
    // Must be an ASSERT, since the next lines read through the pointer. It ends the whole test, so
    // later cases are not tried.
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->kind, c.kind);
    EXPECT_EQ(SidfSectionKindOf(c.fid), c.kind);
    EXPECT_EQ(section->offsetWidth, c.offsetWidth);
  }
  EXPECT_EQ(SidfFindSection(0x29), nullptr);  // a field, not a section
  EXPECT_EQ(SidfSectionKindOf(0x29), static_cast<uint32_t>(SIDF_SECTION_NONE));

  // Every section of the table is a SECTION field of the vocabulary and back.
  uint32_t sectionFields = 0;
  // Each section field of the vocabulary must be found in the section table. The equal counts then
  // catch a section that was added to that table without a vocabulary entry.
  for (uint32_t i = 0; i < SidfVocabularyCount; ++i) {
    if (SidfVocabulary[i].dataClass != SIDF_DATA_SECTION) continue;
    ++sectionFields;
    EXPECT_NE(SidfFindSection(SidfVocabulary[i].fid), nullptr) << SidfVocabulary[i].name;
  }
  EXPECT_EQ(sectionFields, SidfSectionCount);
}

}  // namespace
