// The GSM modem as the engine and the daemon process drive it: preparing it
// for SMS, sending a text to the configured recipients and closing its port.
// The engine's SMS actions call GSM_InitApplication and GSMModem_Timer with a
// text on the main thread; the GSM thread calls GSMModem_Timer without one;
// the closing of the channels calls GSM_CloseApplication.  The dialogue and
// the PDU encoder are in gsm_sms.cpp.  Writes GSM_Init, GSM_Blocking and
// GSMModem_Device (GSM_Init and GSMModem_Device through gsm_sms.cpp).
#include "daemon/channels/channels.h"
#include "daemon/channels/gsm_sms.h"

std::atomic<u8> GSM_Init{0};
std::atomic<u8> GSM_Blocking{0};
std::atomic<s32> GSMModem_Device{0};

int GSM_InitApplication() { return GSM_OpenModem(); }

const char *GSMModem_Timer(const char *text) {
  if (text == nullptr) return text;
  GSM_Blocking = 1;
  GSM_SendSMS(text, INI.SMS);
  GSM_Blocking = 0;
  return text;
}

int GSM_CloseApplication(int code) { return GSM_CloseModem(code); }
