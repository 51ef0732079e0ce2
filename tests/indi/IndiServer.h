#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

namespace nuvarel::indi::test {

// A star the camera simulator draws, at a pixel position of its full frame.
struct CatalogueStar {
    double x = 0;
    double y = 0;
    double magnitude = 8;
};

// The camera simulator's optics as the gsc stand-in must know them to put a star on a pixel.
struct SimulatedOptics {
    int width = 1280;            // SIM_XRES
    int height = 1024;           // SIM_YRES
    double pixelMicrons = 5.2;   // SIM_XSIZE
    double focalLengthMm = 1000; // SCOPE_INFO.FOCAL_LENGTH, which the test must set
};

// A real indiserver on a free port, with its own HOME (the drivers keep their settings in
// $HOME/.indi), its own local socket name and, first on its drivers' PATH, a stand-in for
// the star catalogue program gsc that the camera simulator runs for every light frame.
// Killed when the object goes.
class IndiServer {
  public:
    IndiServer(const QStringList& drivers, const std::vector<CatalogueStar>& stars = {},
               const SimulatedOptics& optics = {});
    ~IndiServer();
    IndiServer(const IndiServer&) = delete;
    IndiServer& operator=(const IndiServer&) = delete;

    int port() const { return port_; }
    QString address() const { return "localhost:" + QString::number(port_); }
    // The server's log so far, for a failing test's message.
    QString log() const;
    // SIGKILL, and wait until it is gone.
    void kill();
    // The process id of a driver the server runs, found by its program name; 0 if none.
    qint64 driverPid(const QString& program) const;

    // A TCP port nothing listens on at the moment of asking.
    static int freePort();

  private:
    void writeCatalogue(const std::vector<CatalogueStar>& stars, const SimulatedOptics& optics);

    QTemporaryDir home_;
    QProcess process_;
    int port_ = 0;
};

} // namespace nuvarel::indi::test
