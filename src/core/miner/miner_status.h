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

/// Progress of a miner's latest firmware installation or action. Its one state is the phase:
/// whether a step is at work, whether the gauge spins, is green or red, all follow from it.
struct MinerStatus {
    UpdatePhase phase = UpdatePhase::Idle;
    double progress = 0.0; ///< 0 to 1
    StatusFailure failure = StatusFailure::None; ///< why the phase is `Failed`; `None` in every other phase
    /// The failure's text as the event log has it (English; it quotes no secret).
    QString failureText;

    /// Whether the miner answered its latest info read. A record is made from a miner's
    /// answer, so it starts as answering.
    bool answering = true;
    /// When the miner last answered an info read (or the probe that found it).
    std::chrono::steady_clock::time_point lastAnswer = std::chrono::steady_clock::now();
    /// Why the latest info read failed; empty while answering.
    QString noAnswerReason;

    bool hasSuccess() const { return phase == UpdatePhase::Updated || phase == UpdatePhase::Done || phase == UpdatePhase::AlreadyCurrent; }
    bool hasError() const { return phase == UpdatePhase::Failed; }
    /// A step of an installation or action is at work.
    bool isRunning() const { return phase != UpdatePhase::Idle && !hasSuccess() && !hasError(); }
    /// False while a step waits on what it cannot measure: the gauge spins.
    bool determinate() const { return !isRunning() || phase == UpdatePhase::Downloading || phase == UpdatePhase::ImageReady; }

    /// Enters `newPhase` (other than `Failed`: `fail`), with `newProgress` when given; the last
    /// failure goes. Neither notifies.
    void enter(UpdatePhase newPhase, std::optional<double> newProgress = std::nullopt)
    {
        phase = newPhase;
        progress = newProgress.value_or(progress);
        failure = StatusFailure::None;
        failureText.clear();
    }
    /// Ends in `Failed` for `why`, the progress where it stopped.
    void fail(StatusFailure why, const QString &text)
    {
        phase = UpdatePhase::Failed;
        failure = why;
        failureText = text;
    }
};

} // namespace ravikhub
