/*
 * Gives the current session's module; the unchecked cast relies on OpenSession having installed a
 * TUniMainModule.
 */
#include "app/MainModule.h"

#include <stdexcept>

namespace app {

TUniMainModule &UniMainModule() {
  web::Session *session = web::Session::current();
  if (!session)
    throw std::logic_error("no session is being served on this thread");
  return static_cast<TUniMainModule &>(session->module());
}

} // namespace app
