/*
 * Maps the exception that ended a task to a JoinError, keeping its text as the message.
 */
#include "core/task.h"

namespace zento::core::detail {

JoinError error_from_exception(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::system_error& err) {
    // abort() makes a pending wait fail with operation_aborted; only that code counts as
    // cancellation.
    if (err.code() == asio::error::operation_aborted) return {JoinError::Kind::Cancelled, "task was cancelled"};
    return {JoinError::Kind::Panicked, err.what()};
  } catch (const std::exception& err) {
    return {JoinError::Kind::Panicked, err.what()};
  } catch (...) {
    return {JoinError::Kind::Panicked, "task failed"};
  }
}

}  // namespace zento::core::detail
