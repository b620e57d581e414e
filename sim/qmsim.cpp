// qmsim: a simulated QM power meter on TCP, for trying Ostrel without a meter
// and as the peer of the end-to-end tests.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "sim/QmsimServer.h"
#include "sim/SerialServer.h"
#include "sim/SimText.h"

namespace {

// Printed to stdout by --help, after which main exits with status 0. The defaults it names for
// port, baud and handshake must match what main and SerialOptions actually set.
const char* kHelp =
    "Usage: qmsim [options]\n"
    "Simulated QM power meter serving the meter's command set over TCP.\n"
    "\n"
    "Connection:\n"
    "  --port N            TCP port (default 10001; 0 picks a free port and prints it)\n"
    "  --bind ADDRESS      IPv4 address to listen on (default 127.0.0.1; 0.0.0.0 for all)\n"
    "  --protocol P        ether: the maker's Ethernet protocol with login (default)\n"
    "                      tcp: plain text lines ending in LF, no login\n"
    "  --user NAME         user name that may log in (ether); without it only \"anonymous\"\n"
    "  --password TEXT     password of --user (or set QMSIM_PASSWORD to keep it out of\n"
    "                      the process list)\n"
    "  --no-anonymous      refuse the user \"anonymous\" (allowed by default)\n"
    "  --cram-md5          ask --user for a CRAM-MD5 answer instead of the plain password\n"
    "  --tty PATH          serve on a serial line instead of TCP (a serial device, or one\n"
    "                      end of a pty pair made with socat); lines end in LF\n"
    "  --baud N            baud rate of --tty (default 9600; 1200 to 115200)\n"
    "  --handshake H       xon (XON/XOFF, default) or none, for --tty\n"
    "\n"
    "Meter:\n"
    "  --model M           model code 0..34, a model name such as \"QM4300E, 50A Model\",\n"
    "                      or a family (QM140 QM640 QM2900 QM4300 QM4300E QM6700 QM6700E\n"
    "                      QM520 QM520E QM8400); default 13 (QM6700, 2A Model)\n"
    "  --options TEXT      reply to *OPT? (default: the model's usual options)\n"
    "  --idn TEXT          whole reply to *IDN? (default: built from the model)\n"
    "  --serial TEXT       serial number in the *IDN? reply\n"
    "  --elements N        number of input elements (model name digit, QM8400 modules)\n"
    "  --speed F           meter seconds per real second (default 1; 100 runs 3 h in 108 s)\n"
    "  --rate R            update interval at power-on and after *RST, e.g. 1S, 200MS\n"
    "\n"
    "Load (power over the integration time):\n"
    "  --load SPEC         constant:W | ramp:W0:W1:SECONDS | steps:T=W,T=W,... |\n"
    "                      cyclic:W:AMPLITUDE:PERIOD | noise:W:SIGMA (default constant:0.5)\n"
    "  --profile FILE      profile file of \"key = value\" lines: load (a SPEC), noise, seed,\n"
    "                      voltage, frequency, power_factor, crest_u, crest_i, thd\n"
    "\n"
    "Faults (each fires once when the integration time reaches SECONDS, so none fires\n"
    "before the client starts an integration; repeatable):\n"
    "  --fault KIND@SECONDS   KIND: overrange, peakover (status bits), unreadable (the next\n"
    "                      numeric reply cannot be read), noreply (the next query is not\n"
    "                      answered), drop (the connection is closed), trickle (every later\n"
    "                      reply goes out one byte per 200 ms), error (an error enters the\n"
    "                      error queue)\n"
    "  --fault error@SECONDS:CODE   the error with the code CODE, e.g. error@10:846\n"
    "\n"
    "  --help              this text\n"
    "\n"
    "qmsim prints \"qmsim: listening on port N\" when it is ready and stops on SIGINT or SIGTERM.\n";

// The options that take a value; any other word is named as unknown before a
// value is looked for.
bool TakesValue(const std::string& option) {
    // --help, --no-anonymous and --cram-md5 are absent because main tests for them before calling
    // this. An option listed here but given no branch in main has its value consumed and then
    // ignored.
    static constexpr const char* kOptions[] = {"--port",    "--bind",   "--protocol", "--tty",     "--baud",
                                               "--handshake", "--user", "--password", "--model",   "--options",
                                               "--idn",     "--serial", "--elements", "--speed",   "--rate",
                                               "--load",    "--profile", "--fault"};
    for (const char* o : kOptions)
        if (option == o) return true;
    return false;
}

// Exit status 2 is kept for command-line errors. Start-up failures return 1 and a normal stop
// returns 0.
int Usage(const std::string& message) {
    std::cerr << "qmsim: " << message << "\nTry 'qmsim --help'.\n";
    return 2;
}

// Serves until a stop signal arrives or the line goes away.
int ServeSerial(std::shared_ptr<qmsim::MeterModel> model, const qmsim::SerialOptions& options,
                const sigset_t& stopSignals) {
    qmsim::SerialServer srv(model, options);
    std::string error;
    if (!srv.Start(&error)) {
        std::cerr << "qmsim: " << error << "\n";
        return 1;
    }
    std::cout << "qmsim: serving on " << options.path << " at " << options.baud << " baud, 8N1, "
              << (options.xonXoff ? "XON/XOFF" : "no handshake") << "\n";
    std::cout << "qmsim: meter " << model->Model().name << " (model code " << model->Model().code << ")\n";
    std::cout.flush();
    // Waits in 200 ms slices so that a vanished line is noticed within about that time even if no
    // signal comes. sigtimedwait returns a negative value on time-out and the signal number once
    // SIGINT or SIGTERM is pending, which ends the loop.
    const timespec slice{0, 200 * 1000 * 1000};
    while (!srv.LineGone() && sigtimedwait(&stopSignals, nullptr, &slice) < 0) {
    }
    // Reached both on a stop signal and when the line goes away, so both cases exit with status 0.
    srv.Stop();
    std::cout << "qmsim: stopped\n";
    return 0;
}

}  // namespace

// Options are handled in order, so a repeated option such as --port keeps its last value, while
// each --fault adds one more fault. After parsing, main serves on the tty if --tty was given and
// otherwise over TCP.
int main(int argc, char** argv) {
    using namespace qmsim;
    MeterOptions meter;
    ServerOptions server;
    SerialOptions serial;
    server.port = 10001;
    // Read before the arguments so that an explicit --password overrides the environment variable.
    if (const char* pw = std::getenv("QMSIM_PASSWORD")) server.password = pw;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the following word as the value and advances i so the loop skips it. It returns
        // false when the option is the last word.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v, why;
        long long n = 0;
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        } else if (a == "--no-anonymous") {
            server.allowAnonymous = false;
        } else if (a == "--cram-md5") {
            server.cramMd5 = true;
        } else if (!TakesValue(a)) {
            // A word is called an option only if it starts with '--' (rfind at position 0 tests
            // the prefix). For example, 'foo' is reported as 'unknown argument foo'.
            return Usage(a.rfind("--", 0) == 0 ? "unknown option " + a : "unknown argument " + a);
        } else if (!value(v)) {
            return Usage("option " + a + " needs a value");
        } else if (a == "--port") {
            // Port 0 is passed on unchanged. That is why the banner prints srv.Port() rather than
            // server.port.
            if (!ParseInt(v, 0, 65535, n)) return Usage("bad port " + v);
            server.port = static_cast<uint16_t>(n);
        } else if (a == "--bind") {
            server.bindAddress = v;
        } else if (a == "--protocol") {
            if (v == "ether") server.protocol = Protocol::Ether;
            else if (v == "tcp") server.protocol = Protocol::Tcp;
            else return Usage("protocol must be ether or tcp");
        } else if (a == "--tty") {
            serial.path = v;
        } else if (a == "--baud") {
            if (!ParseInt(v, 1200, 115200, n)) return Usage("baud must be 1200..115200");
            serial.baud = static_cast<int>(n);
        } else if (a == "--handshake") {
            if (v == "xon") serial.xonXoff = true;
            else if (v == "none") serial.xonXoff = false;
            else return Usage("handshake must be xon or none");
        } else if (a == "--user") {
            server.user = v;
        } else if (a == "--password") {
            server.password = v;
        } else if (a == "--model") {
            const auto code = ModelCodeFromText(v);
            if (!code) return Usage("unknown model " + v);
            meter.modelCode = *code;
        } else if (a == "--options") {
            meter.optionsText = v;
        } else if (a == "--idn") {
            meter.idnText = v;
        } else if (a == "--serial") {
            meter.serial = v;
        } else if (a == "--elements") {
            if (!ParseInt(v, 1, 7, n)) return Usage("elements must be 1..7");
            meter.elements = static_cast<int>(n);
        } else if (a == "--speed") {
            // ParseDouble writes meter.speed only on success, and the range check then runs on the
            // parsed value. Inputs such as '0', '-1' or '2e6' are rejected.
            if (!ParseDouble(v, meter.speed) || meter.speed <= 0 || meter.speed > 1e6)
                return Usage("speed must be a number above 0 and at most 1000000");
        } else if (a == "--rate") {
            const auto ms = ParseRateText(v);
            if (!ms) return Usage("bad rate " + v);
            meter.updateMs = *ms;
        } else if (a == "--load") {
            if (!meter.load.ParseSpec(v, why)) return Usage(why);
        } else if (a == "--profile") {
            std::error_code ec;
            std::ifstream in(v, std::ios::binary);
            std::stringstream text;
            // The regular-file check rejects directories and missing paths. The whole file is then
            // read into one string for ParseFile.
            if (!std::filesystem::is_regular_file(v, ec) || !in) return Usage("cannot read profile file " + v);
            text << in.rdbuf();
            // The file path is put in front of ParseFile's reason so the user sees which profile
            // failed.
            if (!meter.load.ParseFile(text.str(), why)) return Usage(v + ": " + why);
        } else if (a == "--fault") {
            Fault f;
            // Faults are kept in command-line order, one entry per --fault.
            if (!ParseFault(v, f, why)) return Usage(why);
            meter.faults.push_back(f);
        }
    }

    // Block the stop signals before any thread starts, then wait for them here.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads started later inherit this mask. SIGINT and SIGTERM therefore stay pending until
    // sigwait or sigtimedwait takes them, instead of their default action ending the process.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // meter is moved into the shared model here and must not be used after this line.
    auto model = std::make_shared<MeterModel>(std::move(meter));
    // With --tty, the TCP settings (port, bind, protocol, user, password) are parsed but not used.
    if (!serial.path.empty()) return ServeSerial(model, serial, stopSignals);
    QmsimServer srv(model, server);
    std::string error;
    if (!srv.Start(&error)) {
        std::cerr << "qmsim: " << error << "\n";
        return 1;
    }
    // Used only in the printed hints. Without --user, the hints name 'anonymous'.
    const std::string user = server.user.empty() ? "anonymous" : server.user;
    // kHelp promises this line as the readiness signal, so its wording is part of the interface.
    // srv.Port() makes it report the port actually chosen when 0 was given.
    std::cout << "qmsim: listening on port " << srv.Port() << "\n";
    std::cout << "qmsim: meter " << model->Model().name << " (model code " << model->Model().code << ")";
    if (server.protocol == Protocol::Ether) {
        std::cout << "\nqmsim: connect with interface Ethernet, address " << server.bindAddress << ", port "
                  << srv.Port() << ", user " << user;
        if (server.cramMd5) std::cout << " (CRAM-MD5)";
        // The password itself is never printed; the text '<password>' is shown in its place.
        std::cout << "\nqmsim: busgate address \"" << server.bindAddress << "," << srv.Port() << "," << user
                  << ",<password>\"\n";
    } else {
        std::cout << "\nqmsim: connect with a TCP socket to " << server.bindAddress << "," << srv.Port()
                  << " (lines end in LF)\n";
    }
    // Without this flush, piped output could stay buffered while main blocks in sigwait, and the
    // banner would never appear.
    std::cout.flush();

    int sig = 0;
    // Blocks until SIGINT or SIGTERM. Because both were blocked above, sigwait receives them here.
    sigwait(&stopSignals, &sig);
    srv.Stop();
    std::cout << "qmsim: stopped\n";
    return 0;
}
