#pragma once
// Hands the application over to a downloaded, verified update package.
//
// On Linux the package is a self-contained executable installer. It is started
// detached from this process (its own session, standard streams on /dev/null)
// with two variables that tell it what to replace:
//   TARN_UPDATE_TARGET  the running program's executable
//   TARN_UPDATE_PID     this process's id, so that it can wait for it to end
// after which the application ends. Only a package whose signature has been
// checked is ever given to `start`.
#include "core/json.hpp"

#include <filesystem>

namespace tarn {

class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  // Starts the verified package; the error is an English text.
  virtual Result<void> start(const std::filesystem::path& package) = 0;
  // Ends the application after a successful start.
  virtual void end_application() = 0;
};

class LinuxUpdateInstaller : public UpdateInstaller {
 public:
  Result<void> start(const std::filesystem::path& package) override;
  // Exits with code 0 at once.
  void end_application() override;
};

}  // namespace tarn
