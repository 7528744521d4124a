#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace ravikhub {

/// The step a miner's latest firmware installation or action is at.
enum class UpdatePhase {
    Idle,
    LoggingIn,
    Downloading,
    ImageReady,
    Uploading,
    /// The image was taken; the miner restarts and its info is read until it answers again.
    Restarting,
    Updated,
    /// An action's request is out.
    Sending,
    /// An action was done.
    Done,
    /// The miner already was on the version to install: nothing was sent.
    AlreadyCurrent,
    Failed,
};

/// Why the latest installation or action failed, for the fronts to word.
enum class StatusFailure {
    None,
    /// See `MinerStatus::failureText`.
    Other,
    /// The miner refused the stored password.
    WrongPassword,
    /// After the installation the miner answered again, still on its old version.
    OldVersionAfterRestart,
    /// After the installation the miner did not answer within the restart limit.
    NoAnswerAfterRestart,
    /// After the installation the miner answered with another version than the one
    /// installed, with none, or with one that is not a text.
    OtherVersionAfterRestart,
};

/// Progress of a miner's latest firmware installation or action. The phase is the one state:
/// whether the gauge spins, and whether it is green or red, follow from it.
struct MinerStatus {
    UpdatePhase phase = UpdatePhase::Idle;
    double progress = 0.0; ///< 0 to 1
    /// Why the phase is `Failed`; `None` in every other phase.
    StatusFailure failure = StatusFailure::None;
    /// The failure's text as the event log has it (English; it quotes no secret).
    QString failureText;

    /// Whether the miner answered its latest info read. A record is made from a miner's
    /// answer, so it starts as answering.
    bool answering = true;
    /// When the miner last answered an info read (or the probe that found it).
    std::chrono::steady_clock::time_point lastAnswer = std::chrono::steady_clock::now();
    /// Why the latest info read failed; empty while answering.
    QString noAnswerReason;

    /// False while a step waits on something whose share of the work is unknown: the gauge spins.
    bool determinate() const
    {
        return phase != UpdatePhase::LoggingIn && phase != UpdatePhase::Uploading && phase != UpdatePhase::Restarting
               && phase != UpdatePhase::Sending;
    }
    bool hasSuccess() const
    {
        return phase == UpdatePhase::Updated || phase == UpdatePhase::Done || phase == UpdatePhase::AlreadyCurrent;
    }
    bool hasError() const { return phase == UpdatePhase::Failed; }

    /// Moves to `newPhase` (not `Failed`: see `fail`), with `newProgress` when given. Does not notify.
    void enter(UpdatePhase newPhase, std::optional<double> newProgress = std::nullopt)
    {
        phase = newPhase;
        if (newProgress)
            progress = *newProgress;
        failure = StatusFailure::None;
        failureText.clear();
    }
    /// Ends in `Failed` for `why`, the progress where it stopped. Does not notify.
    void fail(StatusFailure why, const QString &text)
    {
        phase = UpdatePhase::Failed;
        failure = why;
        failureText = text;
    }
};

} // namespace ravikhub
