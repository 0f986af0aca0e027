/*
 * Logs whatever exception is being handled as one ERROR line, with the text its type offers.
 */
#include "rerevuver/apartments/Nm_ActiveChannel.h"

#include <exception>

namespace ks {

void logChannelFailure(const std::string& name, const char* what) {
  try {
    // Needs an exception in flight: outside a catch block this ends the process.
    throw;
  } catch (const AssertionException& e) {
    LOG4CPLUS_ERROR(rerevuverLogger(), name << ": " << what << " failed: " << assertionText(e));
  } catch (const std::exception& e) {
    LOG4CPLUS_ERROR(rerevuverLogger(), name << ": " << what << " failed: " << e.what());
  } catch (...) {
    LOG4CPLUS_ERROR(rerevuverLogger(), name << ": " << what << " failed: unknown exception");
  }
}

}  // namespace ks
