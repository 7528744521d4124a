#pragma once

#include <optional>

namespace ravikhub {

/// The step a miner's latest firmware installation is at.
enum class UpdatePhase { Idle, LoggingIn, Downloading, ImageReady, Uploading, Updated, Failed };

/// Progress of a miner's latest firmware installation.
struct MinerStatus {
    UpdatePhase phase = UpdatePhase::Idle;
    double progress = 0.0; ///< 0 to 1
    bool determinate = true;
    bool hasSuccess = false;
    bool hasError = false;

    /// `determinate` is always replaced; the others only when given. Does not notify.
    void set(bool newDeterminate, std::optional<double> newProgress = std::nullopt,
             std::optional<bool> newHasSuccess = std::nullopt, std::optional<bool> newHasError = std::nullopt)
    {
        determinate = newDeterminate;
        if (newProgress)
            progress = *newProgress;
        if (newHasSuccess)
            hasSuccess = *newHasSuccess;
        if (newHasError)
            hasError = *newHasError;
    }
};

} // namespace ravikhub
