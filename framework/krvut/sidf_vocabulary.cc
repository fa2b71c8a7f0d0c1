// sidf_vocabulary.cc: the vocabulary and section tables of the SIDF stream.
// Part of libkrvut with the field coding, so the clients' metadata dump
// frames sections by the same kinds as the agent's restore decoder, and the
// agent's debug log prints the same names.

#include "sidf_vocabulary.h"

extern "C" {

const SidfVocabularyEntry SidfVocabulary[] = {
#define SIDF_VOCABULARY_ROW(name, fid, dataClass, width, flags) \
  {(fid), (dataClass), (width), (flags), 0, #name},
    SIDF_VOCABULARY(SIDF_VOCABULARY_ROW)
#undef SIDF_VOCABULARY_ROW
};
const uint32_t SidfVocabularyCount = sizeof(SidfVocabulary) / sizeof(SidfVocabulary[0]);

const SidfSectionInfo SidfSections[] = {
    {FILE_HEADER, SIDF_SECTION_HEADER, 0, 1, 0},
    {DIRECTORY_HEADER, SIDF_SECTION_HEADER, 0, 1, 0},
    {SERVER_SPECIFIC_HEADER, SIDF_SECTION_HEADER, 0, 1, 0},
    {VOLUME_HEADER, SIDF_SECTION_HEADER, 0, 1, 0},
    {FULL_PATHS, SIDF_SECTION_FULL_PATHS, 8, 1, 0},
    {CHARACTERISTICS, SIDF_SECTION_CHARACTERISTICS, 8, 1, 0},
    {MAC_CHARACTERISTICS, SIDF_SECTION_MAC, 1, 1, 0},
    {NFS_CHARACTERISTICS, SIDF_SECTION_NFS, 4, 1, 0},
    {TRUSTEE_HEADER, SIDF_SECTION_TRUSTEES, 4, 1, 0},
    {VOLUME_RESTRICTIONS, SIDF_SECTION_VOLUME_RESTRICTIONS, 4, 1, 0},
    {DATA_STREAM_HEADER, SIDF_SECTION_DATA_STREAM, 4, 1, 0},
    // The data-stream decoder meets the trailer inside its own stage; as an
    // opening FID of its own it frames a section that is skipped.
    {DATA_STREAM_TRAILER, SIDF_SECTION_NONE, 0, 1, 0},
    {FILE_TRAILER, SIDF_SECTION_TRAILER, 0, 1, 0},
    {DIRECTORY_TRAILER, SIDF_SECTION_TRAILER, 0, 1, 0},
    {SERVER_SPECIFIC_TRAILER, SIDF_SECTION_TRAILER, 0, 1, 0},
    {VOLUME_TRAILER, SIDF_SECTION_TRAILER, 0, 1, 0},
    {EXTENDED_ATTRIBUTES, SIDF_SECTION_EXTENDED_ATTRIBUTES, 0, 0, 0},
    {HEADER_DEBUG_STRING, SIDF_SECTION_NONE, 0, 0, 0},
};
const uint32_t SidfSectionCount = sizeof(SidfSections) / sizeof(SidfSections[0]);

// Linear walks: the tables are small, and the callers (decoder framing,
// diagnostics) look up once per section or per printed field.
const SidfVocabularyEntry *SidfFindField(uint32_t fid) {
  for (const SidfVocabularyEntry &entry : SidfVocabulary) {
    if (entry.fid == fid) return &entry;
  }
  return nullptr;
}

const SidfSectionInfo *SidfFindSection(uint32_t fid) {
  for (const SidfSectionInfo &section : SidfSections) {
    if (section.fid == fid) return &section;
  }
  return nullptr;
}

uint32_t SidfSectionKindOf(uint32_t fid) {
  const SidfSectionInfo *section = SidfFindSection(fid);
  return section != nullptr ? section->kind : static_cast<uint32_t>(SIDF_SECTION_NONE);
}

}  // extern "C"
