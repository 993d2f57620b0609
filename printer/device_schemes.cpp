// The device schemes the server offers.  PAPPL registers its own set the
// first time any device function runs, unless a set exists already; the
// server registers first, so that its file:// device is the one used, and
// then adds PAPPL's network and USB schemes.  PAPPL's dnssd scheme asserts
// inside the DNS-SD library when no DNS-SD daemon answers (listing devices
// on the web page's Add Printer or `devices` then aborts the process), so
// without a daemon a stand-in takes the name: it lists nothing and opens
// nothing, and every other scheme still lists its devices.
#include <pappl/pappl.h>

#include "printer/printer.h"

// PAPPL's own registrations and its DNS-SD connection, exported by
// libpappl though not in its headers.
extern "C" void _papplDeviceAddNetworkSchemes(void);
extern "C" void _papplDeviceAddUSBScheme(void);
extern "C" void *_papplDNSSDInit(pappl_system_t *system);

namespace rasterout::printer {

namespace {

bool RefuseDnssd(pappl_device_t *device, const char *uri, const char *name) {
  (void)name;
  papplDeviceError(device, "%s: no DNS-SD daemon is running", uri != nullptr ? uri : "");
  return false;
}

void CloseNothing(pappl_device_t *device) { (void)device; }

ssize_t WriteNothing(pappl_device_t *device, const void *buffer, size_t bytes) {
  (void)device, (void)buffer, (void)bytes;
  return -1;
}

}  // namespace

void RegisterDeviceSchemes() {
  AddFileScheme();
  if (_papplDNSSDInit(nullptr) == nullptr) {
    papplDeviceAddScheme("dnssd", PAPPL_DEVTYPE_DNS_SD, nullptr, RefuseDnssd, CloseNothing, nullptr,
                         WriteNothing, nullptr, nullptr);
  }
  _papplDeviceAddNetworkSchemes();
  _papplDeviceAddUSBScheme();
}

}  // namespace rasterout::printer
