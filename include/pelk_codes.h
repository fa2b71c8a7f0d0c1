/* pelk_codes.h: result codes of the data requester core (libpelk).
 *
 * Every libpelk call that can fail returns a 32-bit code: 0 for success,
 * otherwise one of the 0xFFFE.... codes below. Codes that callers compare
 * against (already registered, allocation failure, no address, missing
 * entry point) keep the values the daemon and the agent rely on; the rest
 * are libpelk's own and only ever reported, never branched on by peers.
 */
#ifndef INCLUDE_PELK_CODES_H_
#define INCLUDE_PELK_CODES_H_

#define PELK_OK                       0x00000000u
#define PELK_ERR_NO_MEMORY            0xFFFEFFFDu /* an allocation failed */
#define PELK_ERR_NO_ADDRESS           0xFFFEFFEBu /* no primary IPv4 address */
#define PELK_ERR_INVALID_PARAMETER    0xFFFEFFEEu /* null or malformed argument */
#define PELK_ERR_MODULE_REGISTERED    0xFFFEFFBCu /* a module of that display name is registered */
#define PELK_ERR_MODULE_NOT_FOUND     0xFFFEFFBBu /* no such registered module record */
#define PELK_ERR_TABLE_FULL           0xFFFEFFBAu /* registry or agent table has no free slot */
#define PELK_ERR_ENTRY_EXISTS         0xFFFEFFB9u /* agent table already holds that name */
#define PELK_ERR_ENTRY_NOT_FOUND      0xFFFEFFB8u /* agent table has no such name */
#define PELK_ERR_SYMBOL_MISSING       0xFFFEFFA5u /* an agent lacks an entry point (daemon's) */
#define PELK_ERR_BAD_MODULE_NAME      0xFFFEFFA4u /* module name refused */
#define PELK_ERR_QUEUE                0xFFFEFFA3u /* message queue missing or unusable */
#define PELK_ERR_TIMEOUT              0xFFFEFFA2u /* a bounded wait ran out */
#define PELK_ERR_REFUSED              0xFFFEFFA1u /* message or peer refused (not root, bad address) */
#define PELK_ERR_IO                   0xFFFEFFA0u /* a file or directory call failed */
#define PELK_ERR_INSTANCE             0xFFFEFF9Fu /* another daemon instance holds the instance lock */
#define PELK_ERR_NO_EVENT             0xFFFEFF9Eu /* the event queue is empty */

#endif /* INCLUDE_PELK_CODES_H_ */
