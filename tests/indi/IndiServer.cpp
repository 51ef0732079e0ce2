#include "IndiServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <stdexcept>

namespace nuvarel::indi::test {

namespace {

constexpr int StartDeadlineMs = 30000;

// The simulator calls "gsc -c RA DEC -r RADIUS -m 0 LIMIT -n COUNT" (degrees, J2000, at the
// frame's centre) and reads lines of 12 columns: id, ra, dec, position error, magnitude,
// magnitude error, band, class, plate, origin, distance, direction. It projects each star
// gnomonically around the centre (standard coordinates, Handbook of Astronomical Image
// Processing eq. 9.1/9.2), then, at rotation 0: column = W/2 + f * s_y, row = H/2 + f * s_x,
// f the pixels per radian. The stand-in inverts that for each wanted pixel, around whatever
// centre it is asked for.
const char* const CatalogueScript = R"(#!/bin/sh
# gsc stand-in: stars at chosen pixels of the simulated frame.
awk -v ra0="$2" -v dec0="$3" -v f="@F@" -v w="@W@" -v h="@H@" -v stars="@STARS@" 'BEGIN {
  d = atan2(1, 1) / 45
  n = split(stars, list, ";")
  for (i = 1; i <= n; i++) {
    split(list[i], s, ",")
    xi = (s[2] - h / 2) / f
    eta = -(s[1] - w / 2) / f
    a0 = ra0 * d; d0 = dec0 * d
    den = cos(d0) - eta * sin(d0)
    ra = a0 + atan2(xi, den)
    dec = atan2(sin(d0) + eta * cos(d0), sqrt(xi * xi + den * den))
    printf "N%09d %.9f %.9f 0.2 %.2f 0.2 0 0 0001 00 0.1 0\n", i, ra / d, dec / d, s[3]
  }
}'
)";

} // namespace

IndiServer::IndiServer(const QStringList& drivers, const std::vector<CatalogueStar>& stars,
                       const SimulatedOptics& optics) {
    if (!home_.isValid())
        throw std::runtime_error("no temporary folder for the server");
    writeCatalogue(stars, optics);
    port_ = freePort();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home_.path());
    env.insert("PATH", home_.filePath("bin") + ":" + env.value("PATH"));
    // libindi drivers are not built with the sanitizers; our own settings must not reach them.
    env.remove("ASAN_OPTIONS");
    env.remove("UBSAN_OPTIONS");
    env.remove("LD_PRELOAD");
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(home_.path());
    process_.setStandardOutputFile(home_.filePath("server.log"));
    process_.setStandardErrorFile(home_.filePath("server.log"), QIODevice::Append);
    const QString socket =
        QString("/tmp/nuvarel-indi-%1-%2").arg(QCoreApplication::applicationPid()).arg(port_);
    process_.start(NUVAREL_INDISERVER,
                   QStringList{"-p", QString::number(port_), "-u", socket, "-r", "0"} + drivers);
    if (!process_.waitForStarted(StartDeadlineMs))
        throw std::runtime_error("indiserver did not start");

    // Listening comes before the drivers run; the client waits for the devices itself.
    const QDeadlineTimer deadline(StartDeadlineMs);
    while (true) {
        QTcpSocket probe;
        probe.connectToHost("127.0.0.1", static_cast<quint16>(port_));
        if (probe.waitForConnected(1000))
            break;
        if (deadline.hasExpired() || process_.state() != QProcess::Running)
            throw std::runtime_error("indiserver does not listen: " + log().toStdString());
        QThread::msleep(20);
    }
}

IndiServer::~IndiServer() {
    kill();
}

void IndiServer::kill() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    process_.waitForFinished(StartDeadlineMs);
}

QString IndiServer::log() const {
    QFile file(home_.filePath("server.log"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

qint64 IndiServer::driverPid(const QString& program) const {
    const qint64 server = process_.processId();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so split after the ')'.
        const QString line = QString::fromUtf8(stat.readAll());
        const int close = line.lastIndexOf(')');
        const QString name = line.mid(line.indexOf('(') + 1, close - line.indexOf('(') - 1);
        const QStringList rest = line.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1].toLongLong() == server && program.startsWith(name))
            return pid;
    }
    return 0;
}

int IndiServer::freePort() {
    QTcpServer server;
    if (!server.listen(QHostAddress::Any, 0))
        throw std::runtime_error("no free port");
    return server.serverPort();
}

void IndiServer::writeCatalogue(const std::vector<CatalogueStar>& stars,
                                const SimulatedOptics& optics) {
    QDir(home_.path()).mkpath("bin");
    QStringList list;
    for (const CatalogueStar& s : stars)
        list << QString("%1,%2,%3").arg(s.x, 0, 'f', 4).arg(s.y, 0, 'f', 4).arg(s.magnitude);
    const double pixelsPerRadian = optics.focalLengthMm / optics.pixelMicrons * 1000.0;
    QFile script(home_.filePath("bin/gsc"));
    if (!script.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the gsc stand-in");
    QString text = CatalogueScript;
    text.replace("@F@", QString::number(pixelsPerRadian, 'f', 6))
        .replace("@W@", QString::number(optics.width))
        .replace("@H@", QString::number(optics.height))
        .replace("@STARS@", list.join(';'));
    script.write(text.toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                          QFile::ReadGroup | QFile::ExeGroup);
}

} // namespace nuvarel::indi::test
