// messages.cc: the daemon's numbered texts: the help of its switches and
// the labels of its help screen, looked up in the message domain "pelkd".

#include <libintl.h>

#include "pelk.h"

namespace {

struct NumberedText {
  uint32_t number;
  const char* text;
};

// Sorted by number; 103 to 125 as the daemon's switch tables name them.
constexpr NumberedText kTexts[] = {
    {103, "Display this help information"},
    {104, "Advertise the data requester's services through SLP"},
    {105, "Local IPv4 address to listen on (default: the primary address)"},
    {106, "Usage"},
    {107, "Type"},
    {108, "TRUE"},
    {109, "FALSE"},
    {110, "Value"},
    {111, "Range"},
    {112, "switch"},
    {113, "Boolean"},
    {114, "StartupOnly"},
    {115, "RunTimeOnly"},
    {116, "Informational"},
    {117, "Type of the public key (certificate) file: pem or der"},
    {118, "Public key (certificate) file of the TLS server"},
    {119, "Type of the private key file: pem or der"},
    {120, "Private key file of the TLS server"},
    {121, "Data encryption of sessions: mandatory or optional"},
    {122, "Prompt for the pass phrase of the private key"},
    {123, "Find data requesters through the hosts file"},
    {124, "Order of the discovery methods, for example \"slp,hosts\""},
    {125, "Minutes between two service re-advertisements"},
};

}  // namespace

extern "C" const char* getMessage(uint32_t number) {
  for (const NumberedText& t : kTexts)
    if (t.number == number) return dgettext("pelkd", t.text);
  return "";
}
