// bench_upload: the firmware upload against curl's, on the same simulated miners.
//
// The simulator's miners (127.0.7.1 and up, one port) run in child processes of the benchmark,
// interleaved over them as in bench_bulk_update. Every round uploads one image file to every
// miner twice, `--parallel` at once: once through the product's upload (`MinerClient::upload`
// of `firmware::uploadFromFile`, the call every installation makes) and once through curl
// (`curl -F`, the same two form fields and the same file, `--parallel` processes at once
// under `xargs -P`). The two sides take turns at going first. Figures printed per round and
// as the median and spread of the rounds: the wall time of each side, their ratio (goal: at
// most 0.8), the CPU time of the uploading side (the benchmark's process, or curl's processes)
// and of the simulators, and the load average when the round began; for the product also the
// longest wait of a 1 ms timer on its event loop during its uploads (the loop gap).
//
//   bench_upload [--miners 20] [--image-mib 64] [--parallel 10] [--rounds 5] [--warmup 1]
//                [--simulators 10] [--order alternate|product|curl] [--cold] [--hash] [--dir DIR]
//                [--curl PATH] [--own-http] [--mapped] [--reference] [--ref-block BYTES] [--ref-sendfile]
//                [--ref-sndbuf BYTES] [--pin-cpu N] [--mapped-buffers]
//
// --warmup rounds of both sides run first and are not counted. --cold drops the image's pages
// from the page cache before each side (after a sync, only that file's); --hash has the miners
// take the MD5 of every image they receive; --own-http gives every miner's client HTTP clients
// of its own; --mapped has the product read the file part from the image mapped into memory;
// --pin-cpu N keeps the benchmark's own threads (the product's side) on CPU N; --mapped-buffers
// has the simulators map every large buffer afresh, as glibc does by default, instead of
// keeping them (see runSimulator); --heap-buffers, the default, is accepted.
// --reference adds a third side, an uploader at the socket level (see
// referenceSide), with the file part's block (256 KiB), sendfile instead of pread and send, and
// SO_SNDBUF (the kernel's own sizing) chosen. Only loopback addresses are used and curl is told
// to use no proxy. Exit status 0 when every upload of every side succeeded and every image
// reached its miner whole.

#include "bench_process.h"
#include "fleet_sim.h"
#include "sim_firmware.h"

#include "core/miner/firmware_install.h"
#include "core/miner/miner_client.h"
#include "core/net/http_clients.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace ravikhub;
using namespace fleetsim;

namespace {

struct Options {
    int miners = 20;
    int imageMib = 64;
    int parallel = 10;
    int rounds = 5;
    int warmup = 1;
    int simulators = 10;
    QString order = QStringLiteral("alternate");
    bool cold = false;
    bool hash = false;
    QString dir = QDir::tempPath();
    QString curl = QStringLiteral("curl");
    // The reference side: off unless --reference; its block, whether by sendfile, and
    // SO_SNDBUF (0: the kernel's own sizing).
    bool reference = false;
    // Each miner's client on HTTP clients of its own (Qt's client: a thread per miner).
    bool ownHttp = false;
    // The product's file part read from the image mapped into memory instead of the file.
    bool mapped = false;
    // The benchmark's own threads (the product's side) kept on this CPU; -1: where the
    // scheduler puts them. Simulators and curl stay free.
    int pinCpu = -1;
    // The simulators' large buffers from the heap and kept (see runSimulator); false maps
    // each afresh.
    bool heapBuffers = true;
    qint64 referenceBlock = 256 * 1024;
    bool referenceSendfile = false;
    int referenceSendBuffer = 0;
    // One simulator process's share: miners `part`, `part + simulators`, ... on `port`.
    int part = 0;
    quint16 port = 0;
};

const QString kFileName = QStringLiteral("bench-image.bin");
const QString kPassword = QStringLiteral("tegul");
const quint32 kFirstMiner = QHostAddress(QStringLiteral("127.0.7.1")).toIPv4Address();
constexpr int kSideLimitMs = 600000;

Options parse(const QStringList &args)
{
    Options o;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool more = i + 1 < args.size();
        if (a == QLatin1String("--cold")) o.cold = true;
        else if (a == QLatin1String("--hash")) o.hash = true;
        else if (a == QLatin1String("--reference")) o.reference = true;
        else if (a == QLatin1String("--own-http")) o.ownHttp = true;
        else if (a == QLatin1String("--pin-cpu") && more) o.pinCpu = args[++i].toInt();
        else if (a == QLatin1String("--mapped")) o.mapped = true;
        else if (a == QLatin1String("--heap-buffers")) o.heapBuffers = true;
        else if (a == QLatin1String("--mapped-buffers")) o.heapBuffers = false;
        else if (a == QLatin1String("--ref-sendfile")) o.reference = o.referenceSendfile = true;
        else if (!more) break;
        else if (a == QLatin1String("--miners")) o.miners = std::max(1, args[++i].toInt());
        else if (a == QLatin1String("--image-mib")) o.imageMib = std::clamp(args[++i].toInt(), 1, 1024);
        else if (a == QLatin1String("--parallel")) o.parallel = std::max(1, args[++i].toInt());
        else if (a == QLatin1String("--rounds")) o.rounds = std::max(1, args[++i].toInt());
        else if (a == QLatin1String("--warmup")) o.warmup = std::max(0, args[++i].toInt());
        else if (a == QLatin1String("--simulators")) o.simulators = std::max(1, args[++i].toInt());
        else if (a == QLatin1String("--order")) o.order = args[++i];
        else if (a == QLatin1String("--dir")) o.dir = args[++i];
        else if (a == QLatin1String("--curl")) o.curl = args[++i];
        else if (a == QLatin1String("--ref-block")) {
            o.reference = true;
            o.referenceBlock = std::clamp<qint64>(args[++i].toLongLong(), 1024, 64 << 20);
        } else if (a == QLatin1String("--ref-sndbuf")) {
            o.reference = true;
            o.referenceSendBuffer = std::clamp(args[++i].toInt(), 0, 64 << 20);
        } else if (a == QLatin1String("--part")) o.part = args[++i].toInt();
        else if (a == QLatin1String("--port")) o.port = quint16(args[++i].toUInt());
    }
    o.simulators = std::min(o.simulators, o.miners);
    return o;
}

QString minerAddress(int index)
{
    return QHostAddress(kFirstMiner + quint32(index)).toString();
}

// ---- the simulator side -----------------------------------------------------------------

int runSimulator(const Options &o)
{
    if (o.heapBuffers) {
        // Large buffers from the heap, kept after they are freed: the next image reuses the
        // pages of the last instead of faulting in fresh ones. The default: mapped afresh
        // (glibc's way, --mapped-buffers) a 64 MiB image cost a miner 180-190 ms of page
        // faults whoever sent it, a floor under both clients that says nothing about them.
        ::mallopt(M_MMAP_THRESHOLD, 512 * 1024 * 1024);
        ::mallopt(M_TRIM_THRESHOLD, 1024 * 1024 * 1024);
    }
    FleetSim::raiseOpenFileLimit();
    auto *fleet = new FleetSim(qApp);
    quint16 port = o.port;
    for (int i = o.part; i < o.miners; i += o.simulators) {
        SimMiner *miner = fleet->addMiner(QHostAddress(kFirstMiner + quint32(i)), port);
        if (!miner)
            return 1;
        port = miner->port();
        SimFirmwareUpdate &upload = SimFirmwareUpdate::of(*miner);
        upload.setHashImages(o.hash);
        // curl -F file=@PATH names the file; the product's upload is given the same name.
        upload.setFileNameExpected(true);
    }
    std::printf("ready %u\n", port);
    std::fflush(stdout);

    // A line on standard input: the uploads taken, their image bytes, and the uploads refused.
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(input, &QSocketNotifier::activated, qApp, [fleet] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            QCoreApplication::quit();
            return;
        }
        qint64 uploads = 0, bytes = 0, refused = 0;
        for (SimMiner *miner : fleet->miners()) {
            const SimFirmwareUpdate &endpoint = SimFirmwareUpdate::of(*miner);
            uploads += endpoint.uploads();
            for (const SimUpload &upload : endpoint.accepted())
                bytes += upload.imageSize;
            refused += endpoint.refused() + (endpoint.lastRejection().isEmpty() ? 0 : 1);
        }
        std::printf("%lld %lld %lld\n", uploads, bytes, refused);
        std::fflush(stdout);
    });
    return QCoreApplication::exec();
}

struct SimulatorProcess {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();

    QByteArray start(const Options &o, int part, quint16 port)
    {
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{QStringLiteral("--simulator"), QStringLiteral("--miners"), QString::number(o.miners),
                         QStringLiteral("--simulators"), QString::number(o.simulators), QStringLiteral("--part"),
                         QString::number(part), QStringLiteral("--port"), QString::number(port)};
        if (o.hash)
            args << QStringLiteral("--hash");
        args << (o.heapBuffers ? QStringLiteral("--heap-buffers") : QStringLiteral("--mapped-buffers"));
        process->start(QCoreApplication::applicationFilePath(), args);
        if (!process->waitForStarted(5000))
            return {};
        return readLine(60000);
    }
    QByteArray readLine(int ms)
    {
        QByteArray line;
        while (!line.contains('\n') && process->waitForReadyRead(ms))
            line += process->readAll();
        return line.trimmed();
    }
};

double simulatorCpu(std::vector<SimulatorProcess> &sims)
{
    double seconds = 0;
    for (SimulatorProcess &sim : sims)
        seconds += bench::sample(sim.process->processId()).cpuSeconds;
    return seconds;
}

// ---- the two uploading sides ------------------------------------------------------------

// CPU seconds (user and system) and voluntary context switches of this process or of its
// children that have ended.
struct Usage {
    double cpuSeconds = 0;
    long switches = 0;
};

Usage usage(int who)
{
    rusage u{};
    getrusage(who, &u);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_nvcsw};
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

struct Side {
    qint64 wallMs = 0;
    double cpuSeconds = 0;    // the uploading process(es)
    double simCpuSeconds = 0; // the simulators meanwhile
    long switches = 0;        // voluntary context switches of the uploading process(es)
    int succeeded = 0;
    QList<double> eachMs;     // per upload, from its start to the miner's answer
    QStringList failures;
    qint64 loopGapMs = 0;     // the product's: the longest wait of a 1 ms timer on its event loop
};

struct Pool {
    std::vector<MinerClient *> clients;
    QString path;
    qint64 size = 0;
    QByteArray mapped; // the image's mapping, when the file part is read from it
    size_t next = 0;
    Side *side = nullptr;
};

QCoro::Task<void> uploadWorker(Pool *pool)
{
    while (pool->next < pool->clients.size()) {
        MinerClient *client = pool->clients[pool->next++];
        QElapsedTimer clock;
        clock.start();
        FirmwareUpload image = firmware::uploadFromFile(pool->path, pool->size, true, kFileName);
        if (!pool->mapped.isNull())
            image.openBody = [bytes = pool->mapped] {
                auto buffer = std::make_unique<QBuffer>();
                buffer->setData(bytes);
                buffer->open(QIODevice::ReadOnly);
                return std::unique_ptr<QIODevice>(std::move(buffer));
            };
        QCoro::Task<MinerResult<HttpResponse>> sent = client->upload(std::move(image));
        const MinerResult<HttpResponse> answer = co_await std::move(sent);
        pool->side->eachMs << double(clock.nsecsElapsed()) / 1e6;
        if (answer)
            ++pool->side->succeeded;
        else
            pool->side->failures << answer.failure().text();
    }
}

QCoro::Task<Side> productSide(std::vector<MinerClient *> clients, QString path, qint64 size, int parallel,
                              std::vector<SimulatorProcess> *sims, QByteArray mapped)
{
    Side side;
    Pool pool{std::move(clients), std::move(path), size, std::move(mapped), 0, &side};
    const Usage before = usage(RUSAGE_SELF);
    const double simCpu = simulatorCpu(*sims);
    // How long the uploads keep the event loop (the agent's heartbeats share it) from a timer.
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QElapsedTimer sinceTick;
    QObject::connect(&tick, &QTimer::timeout, &tick, [&side, &sinceTick] { side.loopGapMs = std::max(side.loopGapMs, sinceTick.restart()); });
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    tick.start();
    std::vector<QCoro::Task<void>> workers;
    for (int i = 0; i < parallel; ++i)
        workers.push_back(uploadWorker(&pool));
    for (QCoro::Task<void> &worker : workers)
        co_await std::move(worker);
    side.wallMs = clock.elapsed();
    tick.stop();
    const Usage after = usage(RUSAGE_SELF);
    side.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
    side.switches = after.switches - before.switches;
    side.simCpuSeconds = simulatorCpu(*sims) - simCpu;
    co_return side;
}

// One curl configuration per miner: the same request as the product's, the token of the
// product's login, no proxy, and one line of figures written out.
QString writeCurlConfig(const QDir &dir, int index, const QString &url, const QString &token, const QString &image)
{
    const QString path = dir.filePath(QStringLiteral("curl-") + QString::number(index) + QStringLiteral(".conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    const QString text = QStringLiteral("url = \"") + url + QStringLiteral("\"\n") + QStringLiteral("noproxy = \"*\"\n")
                         + QStringLiteral("header = \"Authorization: Bearer ") + token + QStringLiteral("\"\n")
                         + QStringLiteral("form = \"keep_settings=true\"\n") + QStringLiteral("form = \"file=@") + image
                         + QStringLiteral(";type=application/octet-stream\"\n") + QStringLiteral("output = \"/dev/null\"\n")
                         + QStringLiteral("write-out = \"%{http_code} %{time_total}\\n\"\n");
    file.write(text.toUtf8());
    return path;
}

Side curlSide(const Options &o, const QString &list, std::vector<SimulatorProcess> *sims)
{
    Side side;
    QProcess xargs;
    xargs.setProcessChannelMode(QProcess::SeparateChannels);
    // curl's processes run wherever the scheduler puts them, even when this process is pinned.
    xargs.setChildProcessModifier([] {
        cpu_set_t all;
        CPU_ZERO(&all);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            CPU_SET(cpu, &all);
        ::sched_setaffinity(0, sizeof all, &all);
    });
    const Usage before = usage(RUSAGE_CHILDREN);
    const double simCpu = simulatorCpu(*sims);
    QElapsedTimer clock;
    clock.start();
    xargs.start(QStringLiteral("xargs"), {QStringLiteral("-a"), list, QStringLiteral("-P"), QString::number(o.parallel),
                                          QStringLiteral("-n"), QStringLiteral("1"), o.curl, QStringLiteral("-sS"),
                                          QStringLiteral("-K")});
    if (!xargs.waitForFinished(kSideLimitMs)) {
        xargs.kill();
        xargs.waitForFinished(5000);
        side.failures << QStringLiteral("xargs did not end within the limit");
    }
    side.wallMs = clock.elapsed();
    const Usage after = usage(RUSAGE_CHILDREN);
    side.cpuSeconds = after.cpuSeconds - before.cpuSeconds;
    side.switches = after.switches - before.switches;
    side.simCpuSeconds = simulatorCpu(*sims) - simCpu;
    for (const QByteArray &line : xargs.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 2)
            continue;
        side.eachMs << fields[1].toDouble() * 1000.0;
        if (fields[0] == "200")
            ++side.succeeded;
        else
            side.failures << QStringLiteral("curl: status ") + QString::fromLatin1(fields[0].left(8));
    }
    const QByteArray errors = xargs.readAllStandardError().trimmed();
    if (!errors.isEmpty())
        side.failures << QString::fromLocal8Bit(errors.left(400));
    return side;
}

// ---- the reference side: what an uploader at the socket level reaches ------------------
//
// Not the product: one thread, non-blocking sockets behind epoll, the same request bytes as
// the product's form, the file part read in blocks of `block` (pread then send, or sendfile).
// It shows what the block size, SO_SNDBUF and a copy less do on the same miners.

struct RawUpload {
    int socket = -1;
    qint64 offset = 0;    // of the file part sent
    QByteArray pending;   // head, preamble or epilogue still to send
    QByteArray block;     // a block read from the file, from `blockAt` on still to send
    qsizetype blockAt = 0;
    bool bodyDone = false;
    QByteArray answer;
    QElapsedTimer clock;
};

struct RawTarget {
    quint32 address = 0;
    quint16 port = 0;
    QByteArray token;
};

Side referenceSide(const Options &o, const std::vector<RawTarget> &targets, const QString &image, qint64 size,
                   std::vector<SimulatorProcess> *sims)
{
    Side side;
    const int file = ::open(QFile::encodeName(image).constData(), O_RDONLY);
    const int poll = ::epoll_create1(EPOLL_CLOEXEC);
    if (file < 0 || poll < 0) {
        side.failures << QStringLiteral("reference: cannot open the image or epoll");
        return side;
    }
    const QByteArray boundary = "ravikhub-bench0123456789";
    const QByteArray preamble = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"keep_settings\"\r\n\r\ntrue\r\n--"
                                + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + kFileName.toUtf8()
                                + "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
    const QByteArray epilogue = "\r\n--" + boundary + "--\r\n";
    const qint64 length = preamble.size() + size + epilogue.size();

    std::vector<RawUpload> uploads(targets.size());
    size_t next = 0;
    int running = 0;
    const auto start = [&](size_t i) {
        RawUpload &u = uploads[i];
        u.clock.start();
        u.socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (u.socket < 0) {
            side.failures << QStringLiteral("reference: no socket");
            return;
        }
        if (o.referenceSendBuffer > 0)
            ::setsockopt(u.socket, SOL_SOCKET, SO_SNDBUF, &o.referenceSendBuffer, sizeof o.referenceSendBuffer);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(targets[i].port);
        to.sin_addr.s_addr = htonl(targets[i].address);
        ::connect(u.socket, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        const QByteArray host = QHostAddress(targets[i].address).toString().toLatin1() + ':' + QByteArray::number(targets[i].port);
        u.pending = "POST /api/v1/firmware/update HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + targets[i].token
                    + "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/form-data; boundary=" + boundary
                    + "\r\nContent-Length: " + QByteArray::number(length) + "\r\nConnection: close\r\n\r\n" + preamble;
        epoll_event event{};
        event.events = EPOLLOUT;
        event.data.u64 = i;
        ::epoll_ctl(poll, EPOLL_CTL_ADD, u.socket, &event);
        ++running;
    };
    const auto finish = [&](size_t i, const QString &failure) {
        RawUpload &u = uploads[i];
        side.eachMs << double(u.clock.nsecsElapsed()) / 1e6;
        if (failure.isEmpty())
            ++side.succeeded;
        else
            side.failures << failure;
        ::epoll_ctl(poll, EPOLL_CTL_DEL, u.socket, nullptr);
        ::close(u.socket);
        u = RawUpload{};
        --running;
    };
    // Sends what it can; true once the whole request is out.
    const auto send = [&](RawUpload &u) -> std::optional<bool> {
        while (true) {
            if (!u.pending.isEmpty()) {
                const ssize_t n = ::send(u.socket, u.pending.constData(), size_t(u.pending.size()), MSG_NOSIGNAL);
                if (n < 0)
                    return errno == EAGAIN ? std::optional<bool>(false) : std::nullopt;
                u.pending.remove(0, n);
                continue;
            }
            if (u.bodyDone)
                return true;
            if (u.offset == size) {
                u.bodyDone = true;
                u.pending = epilogue;
                continue;
            }
            const qint64 want = std::min(o.referenceBlock, size - u.offset);
            if (o.referenceSendfile) {
                off_t at = off_t(u.offset);
                const ssize_t n = ::sendfile(u.socket, file, &at, size_t(want));
                if (n <= 0)
                    return n < 0 && errno == EAGAIN ? std::optional<bool>(false) : std::nullopt;
                u.offset += n;
                continue;
            }
            if (u.blockAt >= u.block.size()) {
                u.block.resize(want);
                const ssize_t r = ::pread(file, u.block.data(), size_t(want), off_t(u.offset));
                if (r <= 0)
                    return std::nullopt;
                u.block.resize(r);
                u.blockAt = 0;
            }
            const ssize_t n = ::send(u.socket, u.block.constData() + u.blockAt, size_t(u.block.size() - u.blockAt), MSG_NOSIGNAL);
            if (n < 0)
                return errno == EAGAIN ? std::optional<bool>(false) : std::nullopt;
            u.blockAt += n;
            u.offset += n;
        }
    };

    const double cpu = usage(RUSAGE_SELF).cpuSeconds;
    const long switches = usage(RUSAGE_SELF).switches;
    const double simCpu = simulatorCpu(*sims);
    QElapsedTimer clock;
    clock.start();
    while (next < targets.size() && running < o.parallel)
        start(next++);
    epoll_event events[64];
    while (running > 0 && clock.elapsed() < kSideLimitMs) {
        const int n = ::epoll_wait(poll, events, 64, 1000);
        for (int e = 0; e < n; ++e) {
            const size_t i = size_t(events[e].data.u64);
            RawUpload &u = uploads[i];
            if (u.socket < 0)
                continue;
            if (!u.bodyDone || !u.pending.isEmpty()) {
                const std::optional<bool> sent = send(u);
                if (!sent) {
                        finish(i, QStringLiteral("reference: the connection broke while sending"));
                } else if (*sent) {
                    epoll_event event{};
                    event.events = EPOLLIN;
                    event.data.u64 = i;
                    ::epoll_ctl(poll, EPOLL_CTL_MOD, u.socket, &event);
                }
                continue;
            }
            char buffer[4096];
            const ssize_t r = ::recv(u.socket, buffer, sizeof buffer, 0);
            if (r > 0 && u.answer.size() < 65536)
                u.answer.append(buffer, r);
            if (r < 0 && errno == EAGAIN)
                continue;
            const qsizetype headEnd = u.answer.indexOf("\r\n\r\n");
            if (r > 0 && headEnd < 0)
                continue;
            if (r > 0) {
                const QByteArray head = u.answer.left(headEnd).toLower();
                const qsizetype at = head.indexOf("content-length:");
                qsizetype end = at < 0 ? -1 : head.indexOf('\r', at);
                if (end < 0)
                    end = head.size();
                bool ok = false;
                const qint64 body = at < 0 ? -1 : head.mid(at + 15, end - at - 15).trimmed().toLongLong(&ok);
                if (!ok || body < 0 || u.answer.size() < headEnd + 4 + body)
                    continue;
            }
            const QByteArray status = u.answer.left(12).toPercentEncoding();
            finish(i, u.answer.startsWith("HTTP/1.1 200 ") ? QString()
                                                           : QStringLiteral("reference: no 200 answer: ") + QString::fromLatin1(status));
        }
        while (next < targets.size() && running < o.parallel)
            start(next++);
    }
    side.wallMs = clock.elapsed();
    for (size_t i = 0; i < uploads.size(); ++i)
        if (uploads[i].socket >= 0)
            finish(i, QStringLiteral("reference: no answer within the limit"));
    side.cpuSeconds = usage(RUSAGE_SELF).cpuSeconds - cpu;
    side.switches = usage(RUSAGE_SELF).switches - switches;
    side.simCpuSeconds = simulatorCpu(*sims) - simCpu;
    ::close(poll);
    ::close(file);
    return side;
}

// Drops the file's pages from the page cache (written back first), so that the next reader
// reads it from the disk.
void dropFromPageCache(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void readWhole(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (file.read(block.data(), block.size()) > 0) {
    }
}

template <class T> T median(QList<T> values)
{
    std::sort(values.begin(), values.end());
    if (values.isEmpty())
        return T{};
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

QString spread(QList<double> values, int decimals)
{
    std::sort(values.begin(), values.end());
    return QString::number(median(values), 'f', decimals) + QStringLiteral(" (") + QString::number(values.first(), 'f', decimals)
           + QStringLiteral(" to ") + QString::number(values.last(), 'f', decimals) + QLatin1Char(')');
}

QCoro::Task<int> runBench(Options o)
{
    std::vector<SimulatorProcess> sims(size_t(o.simulators));
    const QList<QByteArray> first = sims[0].start(o, 0, 0).split(' ');
    if (first.size() != 2 || first[0] != "ready") {
        std::fprintf(stderr, "the simulator did not start\n");
        co_return 1;
    }
    const quint16 port = quint16(first[1].toUInt());
    for (int part = 1; part < o.simulators; ++part)
        if (!sims[size_t(part)].start(o, part, port).startsWith("ready")) {
            std::fprintf(stderr, "simulator %d did not start\n", part);
            co_return 1;
        }

    if (o.pinCpu >= 0) {
        // After the simulators started: they keep every CPU. Qt's HTTP thread, started with
        // the first request, inherits this.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(o.pinCpu, &one);
        if (::sched_setaffinity(0, sizeof one, &one) != 0)
            std::fprintf(stderr, "cannot pin to CPU %d\n", o.pinCpu);
    }
    QTemporaryDir work(QDir(o.dir).filePath(QStringLiteral("bench-upload-XXXXXX")));
    const QString image = QDir(work.path()).filePath(kFileName);
    const qint64 size = qint64(o.imageMib) * 1024 * 1024;
    {
        QFile file(image);
        if (!work.isValid() || !file.open(QIODevice::WriteOnly) || file.write(simImageBytes(size)) != size) {
            std::fprintf(stderr, "cannot write the image under %s\n", qPrintable(o.dir));
            co_return 1;
        }
    }

    std::vector<std::unique_ptr<HttpClients>> http(size_t(o.ownHttp ? o.miners : 1));
    for (auto &clients : http)
        clients = std::make_unique<HttpClients>();
    std::vector<std::unique_ptr<MinerClient>> owned;
    std::vector<MinerClient *> clients;
    std::vector<RawTarget> targets;
    QFile list(QDir(work.path()).filePath(QStringLiteral("curl.list")));
    if (!list.open(QIODevice::WriteOnly))
        co_return 1;
    for (int i = 0; i < o.miners; ++i) {
        const QUrl root(QStringLiteral("http://") + minerAddress(i) + QLatin1Char(':') + QString::number(port) + QLatin1Char('/'));
        HttpClients &own = *http[o.ownHttp ? size_t(i) : 0];
        owned.push_back(std::make_unique<MinerClient>(own, root, MinerClient::Dialect::Agent, MinerClient::Limits{}));
        MinerClient *client = owned.back().get();
        clients.push_back(client);
        QCoro::Task<MinerResult<QString>> login = client->login(kPassword);
        const MinerResult<QString> token = co_await std::move(login);
        if (!token) {
            std::fprintf(stderr, "login to %s failed: %s\n", qPrintable(minerAddress(i)), qPrintable(token.failure().text()));
            co_return 1;
        }
        targets.push_back({kFirstMiner + quint32(i), port, token.value().toUtf8()});
        const QString config = writeCurlConfig(QDir(work.path()), i, client->apiUrl(QStringLiteral("firmware/update")).toString(),
                                               token.value(), image);
        if (config.isEmpty())
            co_return 1;
        list.write(config.toUtf8() + '\n');
    }
    list.close();

    std::printf("miners %d on %d simulator processes (buffers %s), image %d MiB, %d at once, %d rounds, order %s, page cache %s\n",
                o.miners, o.simulators, o.heapBuffers ? "kept" : "mapped afresh", o.imageMib, o.parallel, o.rounds,
                qPrintable(o.order), o.cold ? "cold" : "warm");
    std::printf("round  first    product ms  curl ms  ratio  cpu s (product, curl)  switches (product, curl)  "
                "sims cpu s (product, curl)  load\n");
    std::fflush(stdout);
    if (!o.cold)
        readWhole(image);
    QFile mappedFile(image);
    QByteArray mapping;
    if (o.mapped) {
        uchar *bytes = mappedFile.open(QIODevice::ReadOnly) ? mappedFile.map(0, size) : nullptr;
        if (!bytes)
            co_return 1;
        mapping = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), size);
    }
    // A round of each side that is not counted: the first uploads after the simulators start
    // open the connections and grow the simulators' buffers, and came out slower.
    QStringList failures;
    qint64 warmupUploads = 0;
    for (int round = 0; round < o.warmup; ++round) {
        QCoro::Task<Side> side = productSide(clients, image, size, o.parallel, &sims, mapping);
        const Side product = co_await std::move(side);
        const Side curl = curlSide(o, list.fileName(), &sims);
        std::printf("warm-up: product %lld ms, curl %lld ms\n", product.wallMs, curl.wallMs);
        failures << product.failures << curl.failures;
        warmupUploads += 2 * o.miners;
    }

    QList<double> productMs, curlMs, ratios, productCpu, curlCpu, productEach, curlEach, referenceMs, referenceRatios, loopGaps;
    for (int round = 0; round < o.rounds; ++round) {
        const double load = loadAverage();
        const bool productFirst = o.order == QLatin1String("product") || (o.order != QLatin1String("curl") && round % 2 == 0);
        Side product, curl;
        for (int turn = 0; turn < 2; ++turn) {
            if (o.cold)
                dropFromPageCache(image);
            if ((turn == 0) == productFirst) {
                QCoro::Task<Side> side = productSide(clients, image, size, o.parallel, &sims, mapping);
                product = co_await std::move(side);
            } else {
                curl = curlSide(o, list.fileName(), &sims);
            }
        }
        failures << product.failures << curl.failures;
        Side reference;
        if (o.reference) {
            if (o.cold)
                dropFromPageCache(image);
            reference = referenceSide(o, targets, image, size, &sims);
            failures << reference.failures;
            referenceMs << double(reference.wallMs);
            referenceRatios << double(reference.wallMs) / double(std::max<qint64>(1, curl.wallMs));
        }
        const double ratio = double(product.wallMs) / double(std::max<qint64>(1, curl.wallMs));
        productMs << double(product.wallMs);
        curlMs << double(curl.wallMs);
        ratios << ratio;
        productCpu << product.cpuSeconds;
        curlCpu << curl.cpuSeconds;
        productEach << median(product.eachMs);
        loopGaps << double(product.loopGapMs);
        curlEach << median(curl.eachMs);
        std::printf("%5d  %-7s  %10lld  %7lld  %5.2f  %14.2f, %5.2f  %17ld, %6ld  %19.2f, %5.2f  %4.1f\n", round + 1,
                    productFirst ? "product" : "curl", product.wallMs, curl.wallMs, ratio, product.cpuSeconds, curl.cpuSeconds,
                    product.switches, curl.switches, product.simCpuSeconds, curl.simCpuSeconds, load);
        std::fflush(stdout);
        if (o.reference)
            std::printf("       reference %lld ms, %.2f of curl's; cpu %.2f s, %ld switches, sims cpu %.2f s\n", reference.wallMs,
                        referenceRatios.last(), reference.cpuSeconds, reference.switches, reference.simCpuSeconds);
        if (product.succeeded != o.miners || curl.succeeded != o.miners)
            std::printf("       uploads that succeeded: product %d, curl %d of %d\n", product.succeeded, curl.succeeded, o.miners);
    }

    qint64 uploads = 0, bytes = 0, refused = 0;
    for (SimulatorProcess &sim : sims) {
        sim.process->write("stats\n");
        const QList<QByteArray> counts = sim.readLine(10000).split(' ');
        uploads += counts.value(0).toLongLong();
        bytes += counts.value(1).toLongLong();
        refused += counts.value(2).toLongLong();
        sim.process->closeWriteChannel();
    }
    for (SimulatorProcess &sim : sims)
        if (!sim.process->waitForFinished(10000))
            sim.process->kill();

    const qint64 expected = qint64(o.rounds) * o.miners * (o.reference ? 3 : 2) + warmupUploads;
    const double mibPerRound = double(o.miners) * o.imageMib;
    std::printf("miners took %lld uploads of %lld (%lld bytes, %s), refused %lld\n", uploads, expected, bytes,
                bytes == expected * size ? "every image whole" : "NOT every image whole", refused);
    std::printf("product: %s ms (median, min to max), %.0f MiB/s; one upload %s ms; cpu %s s; longest loop gap %s ms\n",
                qPrintable(spread(productMs, 0)), mibPerRound * 1000.0 / median(productMs), qPrintable(spread(productEach, 0)),
                qPrintable(spread(productCpu, 2)), qPrintable(spread(loopGaps, 0)));
    std::printf("curl:    %s ms (median, min to max), %.0f MiB/s; one upload %s ms; cpu %s s\n", qPrintable(spread(curlMs, 0)),
                mibPerRound * 1000.0 / median(curlMs), qPrintable(spread(curlEach, 0)), qPrintable(spread(curlCpu, 2)));
    std::printf("ratio product/curl: %s (median of the rounds, min to max; goal <= 0.8); of the medians %.2f\n",
                qPrintable(spread(ratios, 2)), median(productMs) / median(curlMs));
    if (o.reference)
        std::printf("reference (block %lld, %s, SO_SNDBUF %s): %s ms; of curl's %s\n", o.referenceBlock,
                    o.referenceSendfile ? "sendfile" : "pread and send",
                    o.referenceSendBuffer > 0 ? qPrintable(QString::number(o.referenceSendBuffer)) : "the kernel's",
                    qPrintable(spread(referenceMs, 0)), qPrintable(spread(referenceRatios, 2)));
    for (const QString &failure : failures.mid(0, 10))
        std::printf("failure: %s\n", qPrintable(failure));
    std::fflush(stdout);
    co_return uploads == expected && bytes == expected * size && failures.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const Options options = parse(args);
    if (args.contains(QStringLiteral("--simulator")))
        return runSimulator(options);
    return bench::runToExit(app, [&] { return runBench(options); });
}
