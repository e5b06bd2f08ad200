/*
 * Binds ZentoClient's impedance detection methods to the client layer. Each takes the client's
 * handle, turns its enum arguments into their numeric codes and returns an awaitable over the
 * client's exchange. Only enabling detection does a step of its own at call time: it begins the
 * lead-off measurement before the exchange is built.
 */
#include "python/client/leadoff_methods.h"

#include "client/leadoff_detection.h"
#include "data/impedance_state.h"
#include "python/client/client_awaitable.h"

namespace zento::python {

bind::PyResult<bind::Object> enable_impedance_detection_mode(bind::Shared<ZentoClient> self,
                                                             bind::Defaulted<bool> loop_check,
                                                             bind::Defaulted<LeadOffFreqArg> freq,
                                                             bind::Defaulted<LeadOffCurrentArg> current) {
  // Unset arguments take the defaults that kEnableImpedanceParams shows to Python, and these
  // values must stay equal to them.
  const bool loop = std::move(loop_check).or_default(false);
  const std::uint8_t f = std::move(freq).or_default({data::kLeadOffAc31p2Hz}).number;
  const std::uint8_t c = std::move(current).or_default({data::kLeadOffCur6nA}).number;
  client::begin_leadoff_measurement(self->handle, loop, f, c, client::SwitchFailure::Logged);
  return awaitable(client::enable_impedance_detection_mode(self->handle, f, c));
}

bind::PyResult<bind::Object> start_leadoff_check(bind::Shared<ZentoClient> self, bool loop_check,
                                                 LeadOffFreqArg freq, LeadOffCurrentArg current) {
  return awaitable(client::start_leadoff_check(self->handle, loop_check, freq.number, current.number));
}

bind::PyResult<bind::Object> disable_impedance_detection_mode(bind::Shared<ZentoClient> self) {
  return awaitable(client::disable_impedance_detection_mode(self->handle));
}

}  // namespace zento::python
