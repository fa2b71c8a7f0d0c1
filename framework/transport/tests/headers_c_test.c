/* headers_c_test.c: the transport's boundary headers compile as C. */
#include "krv_wire.h"
#include "krv_wire_client.h"
#include "pelk_transport.h"

int main(void) {
  uint32_t (*read)(uint32_t, uint32_t, uint32_t, uint32_t *, void *) = QZKRTSReadDataSet;
  uint32_t (*listen)(const char *) = PELKTransportListenLocal;
  return (read && listen && KRV_WIRE_HEADER_SIZE == 12u) ? 0 : 1;
}
