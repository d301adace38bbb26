// The parts of the process class that are the same on every platform.
#include "platform/process.h"

namespace tavu::platform {

Process::Process() = default;
Process::Process(HandlePtr h) : handle_(std::move(h)) {}
Process::~Process() = default;
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;

}  // namespace tavu::platform
