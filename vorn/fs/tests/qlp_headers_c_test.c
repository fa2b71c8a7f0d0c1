/* qlp_headers_c_test.c: the QLP client headers stay usable from C. */
#include "qlp_client.h"
#include "qlp_xml.h"

int main(void) {
  struct QLPReplyHeader header = {QLP_MAGIC, 0, 0};
  XmlElement element = {0, 0, 0, 0, 0};
  char rights[9];
  FormatTrusteeRights(rights, 0x1FB);
  return (header.magic == QLP_MAGIC && element.contentLength == 0 &&
          sizeof(QLPTrusteeRecord) == 5196 && QLPTagNames[QLP_TAG_COUNT] == 0 &&
          rights[0] == 'S') ? 0 : 1;
}
