// message_catalogue.cc: the agent's numbered texts and their lookup through
// the gettext domain "vornfs".
//
// Entries 131-206 and 212-255 are empty by design. Entries 26, 45, 81, 97,
// 103, 128 and 208 are in use as numbers but their texts are unknown here;
// they hold the empty text until the catalogue's translations supply them.

#include "message_catalogue.h"

#include <libintl.h>

#include <array>

namespace {

using Catalogue = std::array<const char *, MESSAGE_CATALOGUE_SIZE>;

// Holds the agent's texts in a table indexed by message number and gives them out as stored or
// translated. BuildCatalogue fills the table at compile time, so no start-up code has to run
// before a lookup. MessageCatalogue_BindDomain tells gettext where the translations lie and in
// which encoding to return them, and should succeed before GetMessageText is expected to
// translate. GetMessageText takes the stored text from GetMessageTextAsStored and uses it as the
// gettext key, so changing a character here, even a space or line end, loses its translation until
// the translation files change too.
constexpr Catalogue BuildCatalogue() {
  Catalogue t{};
  // The braces above start every pointer at null and the loop replaces each with an empty text, so
  // a number without a text below still yields a string that can be read; this includes 0 and 80.
  for (auto &entry : t) entry = "";
  // An index at or beyond MESSAGE_CATALOGUE_SIZE would fail to compile, because the function runs
  // in a constant expression; the size must therefore be at least 345. A number assigned twice
  // would compile, and the later text would win.
  t[1] = "SYS:SYSTEM/";
  t[2] = "/tmp/vorn$temp.";
  t[3] = "Exclude major VORN resources";
  t[4] = "Include directories (full path)";
  t[5] = "Include files";
  t[6] = "Include path/files";
  // The blank after the colon is part of the text and of its key. Labels differ here: 56 ends at
  // the colon and 57 has two blanks, so code that appends a value must not assume exactly one.
  t[7] = "Exclude subdirectories: ";
  t[8] = "Exclude files that have not changed: ";
  t[9] = "Exclude hidden files: ";
  t[10] = "Exclude hidden directories: ";
  t[11] = "Exclude system files: ";
  t[12] = "Exclude system directories: ";
  t[13] = "Exclude file trustees: ";
  t[14] = "Exclude directory trustees: ";
  t[15] = "Exclude volume restrictions: ";
  t[16] = "ERROR LOG";
  t[17] = "SKIPPED DATA SETS";
  t[18] = ":";
  t[19] = "/";
  // Two characters, a slash and a backslash; the doubled backslash is only the C++ escape.
  t[20] = "/\\";
  t[21] = "Exclude directory space restrictions: ";
  t[22] = "\r\n\r\n";
  t[23] = "::";
  // Pads to at least three upper-case hexadecimal digits: 31 gives 01F. Three is a minimum, not a
  // limit, so 4096 gives 1000 with four digits.
  t[24] = "%03X";
  t[25] = "Linux";
  t[27] = "Invalid data (no data stream trailer) was found for %s.";
  // Numbered conversions let a translation change the word order while the caller passes the
  // arguments in the same order. A text must not mix them with plain %s, so the entries here use
  // one form or the other. Type matters as well: the string comes first and the unsigned code,
  // printed in hexadecimal, second.
  t[28] = "This program cannot write file %1$s. Error code: 0x%2$X.";
  t[29] = "An internal error has occurred. This program cannot get the field for %1$s. Error code: 0x%2$X.";
  t[30] = "File %s may be corrupted. An invalid CRC was received.";
  t[31] = "An invalid data stream was found for %1$s, data set type %2$d.";
  t[32] = "An invalid path %s was specified. A full path is required.";
  t[33] = "An invalid path was specified. The volume does not exist: %s.";
  t[34] = "The Macintosh name space is not supported. This information will not be restored.";
  // Arguments are passed by number, not by place in the sentence: the string for the place, the
  // string for the user, the ID, the error code. The sentence prints them in the order 2, 3, 1, 4.
  t[35] = "The user quota restriction for the user %2$s (ID 0x%3$X) cannot be restored on %1$s as the user could not be added to the volume. Error code: 0x%4$X.";
  t[36] = "An internal error has occurred. Some trustees may not be restored for %s.";
  t[37] = "Trustee %1$s was not restored for %2$s, because the trustee IDs are different.";
  // Here the code is decimal where 28, 29 and 40 print hexadecimal: 16 appears as 16, not 10.
  t[38] = "The trustee data set format for %1$s is invalid. Error code: %2$d.";
  t[39] = "An internal error has occurred. Volume restrictions cannot be found for %s.";
  t[40] = "The extended attributes for file %1$s was not restored. Error code: 0x%2$X.";
  t[41] = "\r\n  ";
  t[42] = "SYS:BACKOUT.JRX";
  t[43] = "The NFS name space is not supported. This information will not be restored.";
  t[44] = "The %s name space is not supported.";
  // The number comes first in this text and the two strings after it, unlike the entries above
  // that start with a string. The lower-case x prints 171 as 0xab, where X would give 0xAB.
  t[46] = "Error 0x%1$x occurred while the program attempted to scan information that is specific to the %2$s name space of %3$s.";
  t[47] = "<Invalid name space>";
  t[48] = "<Unknown>";
  t[49] = "Exclude directories (full path)";
  t[50] = "Exclude files";
  t[51] = "Exclude path/files";
  t[52] = "/tmp/VORN/VORN$TEMP.*";
  t[53] = "Exclude extended attributes: ";
  t[54] = "Exclude data streams: ";
  t[55] = "Include major VORN resources";
  t[56] = "Exclude files that have moved to secondary storage:";
  t[57] = "Backup compressed files as expanded files:  ";
  t[58] = "Open Data Stream failed for %1$s on data stream %2$d, error %3$d. This stream will not be restored.";
  t[59] = "/";
  t[60] = "Exclude files if the data has not changed:";
  t[61] = "Exclude files if the characteristics have not changed:";
  t[62] = "Flag files as purge-immediate before deleting.";
  // The tab and the final newline belong to the key; the option messages 83 to 86, 93 and 113
  // carry their own line ends too, so printing them needs no extra newline.
  t[63] = "%s is currently in use.\tUnloading now may result in an unpredictable results.\n";
  t[64] = "Delete existing trustees before restoring?";
  t[65] = "Exclude file data that has been moved to secondary storage:";
  t[66] = "Server Specific Info";
  t[67] = "SERVDATA.VDX";
  t[68] = "/tmp/SERVDATA.VDX";
  t[69] = ".";
  t[70] = "tremlin";
  t[71] = "/tmp/DSMISC.LOG";
  t[72] = "DSMISC.LOG";
  t[73] = "/tmp/AUTOEXEC.XCF";
  t[74] = "AUTOEXEC.XCF";
  t[75] = "STARTUP.XCF";
  t[76] = "/tmp/VORN/STARTUP.XCF";
  t[77] = ".\\STARTUP.XCF";
  t[78] = "VOLSINFO.TXT";
  t[79] = "/tmp/TREMLIN.XLM";
  t[82] = "Full Pool";
  t[83] = "\tOption %s is not available at this time\n";
  t[84] = "Option %s is a runtime option and cannot be used during load.\n";
  t[85] = "Option %s is a load time option and cannot be used during runtime.\n";
  t[86] = "No value specified for option %s.\n";
  t[87] = "StartupOnly";
  t[88] = "True";
  t[89] = "False";
  t[90] = "Informational";
  t[91] = "Value";
  t[92] = "Range";
  t[93] = "Specified value out of range for option %s.\n";
  t[94] = "Enable or disable cluster aware backup";
  t[95] = "Number of read threads for a job";
  t[96] = "Buffer size used in a read ahead operation";
  t[98] = "Maximum number of read threads (as a percentage) that can process a data set";
  t[99] = "Maximum number of data sets to read ahead simultaneously";
  t[100] = "Percentage of total memory that can be used for caching data sets";
  t[101] = "Unable to backup %1$d trustees for %2$s";
  t[102] = "The program cannot delete trustees for the dataset %s";
  t[104] = "An error occurred while restoring MAC characteristics for %1$s. Error code: 0x%2$X.";
  t[105] = "An error occurred while restoring trustees for %1$s. Error code: 0x%2$X.";
  t[106] = "An error occurred while restoring volume restrictions for %1$s. Error code: 0x%2$X.";
  t[107] = "The program cannot scan for trustees for the dataset %s";
  t[108] = "Include file data that has been moved to secondary storage:";
  t[109] = "Usage";
  t[110] = "Type";
  t[111] = "switch";
  t[112] = "Boolean";
  t[113] = "The option %s takes no arguments.\n";
  t[114] = "Internal error occured while processing the command line.";
  t[115] = "'vornfs' is the Vornkeeper (VORN) that provides abstractions for the file system target.";
  t[116] = "%s [OPTION] ...";
  t[117] = "Try %s for more information.\n";
  t[118] = "Example";
  t[119] = "Exclude data stream for consecutive hard links: ";
  t[120] = "Preserve Access time: ";
  t[121] = "Display this help information";
  t[122] = "DOS";
  t[123] = "MACINTOSH";
  t[124] = "NFS";
  t[125] = "FTAM";
  t[126] = "LONG";
  t[127] = "Enable or disable Quillpost backup and restore";
  t[129] = "Mode used for backup and restore. Mode can be Linux, Talvex, or Dual";
  t[130] = "Enable or disable predictive caching";
  // The numbers jump from 130, and the loop's empty texts fill the gap. With written-out indexes,
  // adding a text does not shift the number of another.
  t[207] = "Exclude secondary data streams: ";
  t[209] = "Exclude hard and symbolic link information: ";
  t[210] = "Hard link information is not restored for the dataset %s";
  t[211] = "Symbolic link information is not restored for the dataset %s";
  t[256] = "Access has been denied. An invalid username or password was used.";
  t[257] = "This program cannot get the directory object name.";
  t[258] = "This program has encountered a buffer underflow and cannot get the entire field.";
  t[259] = "This program cannot allocate a directory handle.";
  t[260] = "The bindery cannot be closed.";
  t[261] = "This program cannot create a directory entry.";
  t[262] = "This program cannot create a file.";
  t[263] = "This data set name is already in use.";
  t[264] = "The data set was excluded by the selection list.";
  t[265] = "This file is flagged Execute Only and cannot be opened.";
  t[266] = "This data set is in use and cannot be accessed at this time.";
  t[267] = "The target data set is newer than the one on the media. The data set will not be restored.";
  t[268] = "A data set is already open. You cannot open a data set or alter a scan when a data set is open.";
  t[269] = "No data sets can be found or the resource is not available.";
  t[270] = "This program cannot delete a data set.";
  t[271] = "The program was processing a record or subrecord and did not find the Header field.";
  t[272] = "The program was processing a record or subrecord and did not find the Trailer field.";
  // Same text as 257, hence the same key: one translation serves both numbers, as it does for 19
  // and 59.
  t[273] = "This program cannot get the directory object name.";
  t[274] = "This program cannot get the data stream name.";
  t[275] = "This program cannot get the entry index.";
  t[276] = "This program cannot get the name space entry name.";
  t[277] = "This program cannot get the name space size information.";
  t[278] = "This program cannot get the Talvex server information.";
  t[279] = "This program cannot get the volume-supported name space information.";
  t[280] = "An invalid connection handle was passed.";
  t[281] = "Invalid data set data was found.";
  t[282] = "The data set handle is invalid.";
  t[283] = "The data set name is invalid.";
  t[284] = "The data set type is invalid.";
  t[285] = "The handle tag is invalid or the pointer is null.";
  // A single blank is not the empty text, so GetMessageText does pass it to gettext.
  t[286] = " ";
  t[287] = "The name space type does not exist or is invalid.";
  t[288] = "The object ID or name that was backed up does not match the current object ID or name.";
  t[289] = "The Open mode option is out of range (less than 0 or greater than 23).";
  t[290] = "One or more of the parameters is null or invalid.";
  t[291] = "An invalid path was used.";
  t[292] = "The scan type is out of range (less than 0 or greater than 31).";
  t[293] = "An invalid selection list entry was passed.";
  t[294] = "The selection type is out of range (less than 0 or greater than 31).";
  t[295] = "The sequence number is invalid.";
  t[296] = "This login attempt has been denied.";
  t[297] = "This logout attempt cannot be completed.";
  t[298] = "The name space path has not been updated.";
  t[299] = "The specified server cannot service the request at this time.";
  t[300] = "The connection is invalid or does not exist.";
  t[301] = "No more data exists.";
  t[302] = "There are no more data sets to be scanned.";
  t[303] = "Either no more entries are in the list or the name space type does not exist.";
  t[304] = "You do not have the Search right on client service.";
  t[305] = "No such property exists.";
  t[306] = "A data stream cannot be opened.";
  t[307] = "A file cannot be opened.";
  t[308] = "The Open Mode option is not used.";
  t[309] = "A file or directory cannot be restored. The system is out of disk space.";
  t[310] = "Either the server is out of memory or memory allocation failed.";
  t[311] = "A UINT64 value has overflowed.";
  t[312] = "The extended attributes cannot be read.";
  t[313] = "A file cannot be read.";
  t[314] = "All resource names are already scanned, or none were found.";
  t[315] = "The program's attempt to scan failed, probably because an invalid path was specified.";
  t[316] = "The program cannot scan file entry information.";
  t[317] = "You cannot alter the resource list while scans are in progress.";
  t[318] = "Information applicable to a specific name space cannot be scanned.";
  t[319] = "The program cannot scan for trustees.";
  t[320] = "This scan type is not used.";
  t[321] = "This selection type is not used.";
  t[322] = "The program cannot set file information.";
  t[323] = "The transport mechanism has failed.";
  t[324] = "The read/write request exceeds 128KB.";
  t[325] = "An invalid or inactive VORN was specified.";
  t[326] = "The requested function is not supported by this VORN.";
  t[327] = "A valid parent handle is created.";
  t[328] = "The program cannot write extended attribute.";
  t[329] = "An error occurred while the program attempted to write to a file. The full request could not be written.";
  t[330] = "An error occurred while the program attempted to write to a file.";
  t[331] = "Indicates reconnection requirement.";
  t[332] = "All available connections to VORN are in use.";
  t[333] = "An attempt was made to put compressed data on non-compressed volume.";
  t[334] = "An internal VORN error has occurred. See error log for details.";
  t[335] = "Message number is invalid";
  t[336] = "Do not demigrate migrated datasets (will ignore engine flags for the same)";
  t[337] = "Volume restrictions cannot be restored as target is not a volume.";
  t[338] = "Volume restrictions cannot be restored as file system is not DRAV.";
  t[339] = "A file or directory cannot be restored. User or directory quota limit exceeded.";
  t[340] = "Opened dataSet handle reaches maximum limit.";
  t[341] = "Archiver ID is not restored for %1$s because the volume is not AD-enabled.";
  t[342] = "Modifier ID is not restored for %1$s because the volume is not AD-enabled.";
  t[343] = "Owner ID is not restored for %1$s because the volume is not AD-enabled.";
  t[344] = "Meta Data Modifier ID is not restored for %1$s because the volume is not AD-enabled.";
  return t;
}

// Built by the compiler; the pointers refer to string literals, so the stored texts stay valid for
// the whole run and must not be freed or written to.
constexpr Catalogue kCatalogue = BuildCatalogue();

}  // namespace

extern "C" {

// Returns 0 when both settings took hold and -1 at the first failure. Success does not show that a
// translation file exists: bindtextdomain only records the directory, and a missing file leaves
// the stored English text in use. The second call makes gettext return UTF-8 whatever encoding the
// locale uses.
int32_t MessageCatalogue_BindDomain(void) {
  if (bindtextdomain(MESSAGE_DOMAIN, MESSAGE_LOCALE_DIR) == nullptr) return -1;
  if (bind_textdomain_codeset(MESSAGE_DOMAIN, "UTF-8") == nullptr) return -1;
  return 0;
}

// Being unsigned, number needs only the upper check: a -1 converted on the way in becomes
// 4294967295 and gets the empty text, never null.
const char *GetMessageTextAsStored(uint32_t number) {
  return number < MESSAGE_CATALOGUE_SIZE ? kCatalogue[number] : "";
}

// Both an out-of-range number and one without a text end at the empty check. Otherwise dgettext
// returns the translation for the current message locale or, when there is none, the very pointer
// it was given, so the result is never null. It belongs to the catalogue or to gettext and must
// not be freed.
const char *GetMessageText(uint32_t number) {
  const char *text = GetMessageTextAsStored(number);
  // gettext answers the catalogue header for the empty identifier.
  if (text[0] == '\0') return text;
  return dgettext(MESSAGE_DOMAIN, text);
}

}  // extern "C"
