// Type texts of the type stub that no converter can give: what the asyncio future of an awaitable
// call resolves to, and the callables that the callback setters store (called with the arguments
// as they are delivered).
#pragma once

#include <string_view>

namespace zento::python::type_texts {

// Results of awaitable calls.
inline constexpr std::string_view kFutureOfUnit = "asyncio.Future[builtins.tuple[()]]";  // work without a value
inline constexpr std::string_view kFutureOfMessageId = "asyncio.Future[int]";  // the id of the message sent
inline constexpr std::string_view kFutureOfOffset =
    "asyncio.Future[typing.Optional[builtins.tuple[float, float, float]]]";  // an IMU calibration's offset

// The DFU state names, as the state callback receives them.
inline constexpr std::string_view kDfuStateCallback =
    "typing.Optional[typing.Callable[[typing.Literal['Idle', 'Starting', 'Transferring', 'TransferFinished', "
    "'Rebooting', 'Completed', 'Error']], object]]";

}  // namespace zento::python::type_texts
