#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <stdexcept>

// ffmpeg, the capture program most Linux users have, as a real writer of frames in tests.
namespace ffmpeg {

// The installed ffmpeg; empty when there is none.
inline QString program() {
    return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

inline constexpr const char* MissingReason =
    "ffmpeg is not installed (tools/install-deps.sh installs it)";

// The options every run shares: no keyboard, no banner, only errors on standard error.
inline QStringList quiet() {
    return {"-nostdin", "-hide_banner", "-loglevel", "error"};
}

// Runs ffmpeg to its end and returns what it wrote to standard output; throws with its
// error text when it fails.
inline QByteArray run(const QStringList& arguments, int deadlineMs = 60000) {
    QProcess process;
    process.start(program(), quiet() + arguments);
    if (!process.waitForFinished(deadlineMs)) {
        process.kill();
        process.waitForFinished();
        throw std::runtime_error("ffmpeg did not finish: " + arguments.join(' ').toStdString());
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("ffmpeg " + arguments.join(' ').toStdString() +
                                 " failed: " + process.readAllStandardError().toStdString());
    return process.readAllStandardOutput();
}

// Whether the installed ffmpeg's muxer takes the option, e.g. ("image2", "atomic_writing").
inline bool muxerHasOption(const QString& muxer, const QString& option) {
    const QByteArray help = run({"-h", "muxer=" + muxer});
    return help.contains(QByteArray("-") + option.toUtf8() + ' ');
}

} // namespace ffmpeg
