/*
 * qlp_xml.h: the QLP console vocabulary and the minimal element reader used
 * on the server's XML replies.
 *
 * The reader works on [text, end) and never reads at or past end. Reading
 * an element rewrites its content in place (CDATA markers directly inside it
 * are dropped), so the text must be writable; bytes between the rewritten
 * content and the end tag are left over and must not be searched: continue
 * after `end`. Attributes are skipped, entities are not decoded.
 *
 * Thread-safety: the functions keep no state; a text is read by one thread.
 */
#ifndef VORN_INCLUDE_QLP_XML_H_
#define VORN_INCLUDE_QLP_XML_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QLP_TAG_COUNT 307

#define QLP_TAG_GET_ALL_EFFECTIVE_RIGHTS 96
#define QLP_TAG_INHERITED_RIGHTS_FILTER  104
#define QLP_TAG_QLP_CONSOLE_REQUEST      157
#define QLP_TAG_PATH                     200
#define QLP_TAG_RIGHTS                   227
#define QLP_TAG_SET                      249
#define QLP_TAG_VOLUME_NAME              301

/* The 307 tag names by tag number, then NULL. */
extern const char *const QLPTagNames[QLP_TAG_COUNT + 1];

struct XmlElement {
  char *afterName;       /* first character after the name in the start tag */
  char *end;             /* '>' closing the end tag (or an empty element) */
  char *content;         /* first content character; NULL for an empty element */
  char *contentLast;     /* last content character; NULL when there is none */
  uint32_t contentLength;
};
typedef struct XmlElement XmlElement;

/* 0 and the first element of that name in [text, end), or -1. A name only
 * matches when '>', '/' or white space follows it in the start tag. */
int32_t XmlFindElement(const char *name, char *text, char *end, XmlElement *element);
/* Reads the element whose name ends at afterName; 0 or -1. */
int32_t XmlReadElement(const char *name, uint32_t nameLength, char *afterName, char *end,
                       XmlElement *element);
/* The content of the first such element in [text, text + length), with its
 * length, or NULL and 0. */
char *XmlElementContent(char *text, uint64_t length, const char *name, uint32_t *contentLength);

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif  /* VORN_INCLUDE_QLP_XML_H_ */
