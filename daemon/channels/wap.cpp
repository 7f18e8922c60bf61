// The WAP server's step as the WAP worker thread calls it every 250 ms: its
// eight sockets, the datagrams and the decks are in wap_server.cpp,
// wap_deck.cpp and wap_query.cpp.
#include "daemon/channels/channels.h"
#include "daemon/channels/wap.h"

int WAP_Timer() { return wap_step(); }
