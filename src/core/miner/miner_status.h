#pragma once

#include <QString>

#include <chrono>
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

    /// Whether the miner answered its latest info read. A record is made from a miner's
    /// answer, so it starts as answering.
    bool answering = true;
    /// When the miner last answered an info read (or the probe that found it).
    std::chrono::steady_clock::time_point lastAnswer = std::chrono::steady_clock::now();
    /// Why the latest info read failed; empty while answering.
    QString noAnswerReason;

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
