// ventorix-standin: the stand-in service as a program of its own, for trying
// the application by hand against data on this machine.
#include "standin.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

// Printed on stdout for --help and on stderr after a usage error. The defaults and limits in it
// are repeated as code in main, so change both together.
const char* const kUsage = R"(Usage: ventorix-standin [options]
Serves the live-tracking endpoints over HTTPS on a loopback address.

  --data DIR      data folder: database, CA and server certificate
                  (default ./standin-data)
  --host ADDR     loopback address to listen on (default 127.0.0.1)
  --port N        port to listen on (default 8443; 0 picks a free one)
  --demo          add the demo accounts, or give them a new password, and
                  print the credentials; the password comes from
                  VENTORIX_STANDIN_DEMO_PASSWORD when that is set
  --generate N    add a group of N generated trackers to the demo account
  --init          create the data folder, certificates and database (and the
                  demo data with --demo), print the CA path and exit
  --quiet         no access log on stderr
  --help          show this text
)";

// Accepts text only if strtol consumed it completely and the number lies within min and max, both
// included. out keeps its old value on failure.
bool parseCount(const char* text, long min, long max, long& out)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // end == text catches input without digits, such as an empty string. A number too large for
    // long comes back as the largest or smallest long, which the range test refuses for the limits
    // used here.
    if (!end || *end != '\0' || end == text || value < min || value > max)
        return false;
    out = value;
    return true;
}

// Returns 2 for main to pass on, which keeps a wrong command line apart from a failure at run
// time, which exits with 1.
int usageError(const std::string& message)
{
    std::cerr << "ventorix-standin: " << message << "\n\n" << kUsage;
    return 2;
}

} // namespace

// Reads the options first, so that a bad one ends the program before a Server exists. Then it
// prepares the data, optionally seeds the demo accounts and a generated group, and either exits
// for --init or serves until a signal arrives. The demo step comes before the generated group
// because that group needs the demo account.
int main(int argc, char** argv)
{
    standin::Options options;
    options.dataDir = "standin-data";
    options.port = 8443;
    options.quiet = false;
    bool demo = false;
    bool init = false;
    long generate = 0;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves the loop's own index, so that the value is not read as an option in the next
        // round. Gives nullptr when the option is the last argument.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--data") {
            const char* v = value();
            if (!v || !*v)
                return usageError("--data needs a folder");
            options.dataDir = v;
        } else if (arg == "--host") {
            const char* v = value();
            if (!v)
                return usageError("--host needs an address");
            options.host = v;
        } else if (arg == "--port") {
            const char* v = value();
            long port = 0;
            if (!v || !parseCount(v, 0, 65535, port))
                return usageError("--port needs a number from 0 to 65535");
            options.port = static_cast<int>(port);
        } else if (arg == "--generate") {
            const char* v = value();
            if (!v || !parseCount(v, 1, 1000000, generate))
                return usageError("--generate needs a number of trackers from 1 to 1000000");
        } else if (arg == "--demo") {
            demo = true;
        } else if (arg == "--init") {
            init = true;
        } else if (arg == "--quiet") {
            options.quiet = true;
        } else {
            return usageError("unknown option " + arg);
        }
    }
    // Checked after the loop, so it covers the default host as well as one given with --host.
    if (!standin::isLoopbackHost(options.host))
        return usageError("refusing to listen on " + options.host
            + ": only loopback addresses (127.0.0.0/8, ::1, localhost) are served");

    // Blocked before any thread starts, so that only sigwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    standin::Server server(options);
    // Has to come before the seeding and the --init exit, which rely on the certificates and the
    // database being there. An empty result means that the preparation failed.
    const std::string caPem = server.caCertificatePem();
    if (caPem.empty()) {
        std::cerr << "ventorix-standin: " << server.lastError() << '\n';
        return 1;
    }
    std::error_code ec;
    const auto caPath
        = std::filesystem::absolute(std::filesystem::path(options.dataDir) / "ca.pem", ec);

    if (demo) {
        // An unset variable is passed on as an empty string. The password printed below is the one
        // seedDemo returns, not the one read here.
        const char* fromEnv = std::getenv("VENTORIX_STANDIN_DEMO_PASSWORD");
        const standin::Credentials c = server.seedDemo(fromEnv ? fromEnv : "");
        // Success is judged by looking the account up: id 0 means that there is none.
        if (server.accountId(standin::demoEmail) == 0) {
            std::cerr << "ventorix-standin: the demo data could not be added: "
                      << server.lastError() << '\n';
            return 1;
        }
        std::cout << "Demo account:   " << c.email << '\n'
                  << "Second account: " << standin::secondEmail << '\n'
                  << "Password (both): " << c.password << '\n';
    }
    if (generate > 0) {
        // Asks the server instead of testing the demo flag, so a demo account that already exists
        // is enough.
        const std::int64_t account = server.accountId(standin::demoEmail);
        if (account == 0) {
            std::cerr << "ventorix-standin: --generate adds to the demo account; add --demo\n";
            return 1;
        }
        const int first = server.firstFreeSerial();
        // The count is part of the name: --generate 500 adds a group called "Generated 500". The
        // cast cannot lose anything, as parseCount limited the number to 1000000.
        const std::int64_t group = server.addGeneratedGroup(
            account, "Generated " + std::to_string(generate), static_cast<int>(generate), first);
        if (group == 0) {
            std::cerr << "ventorix-standin: the generated group could not be added\n";
            return 1;
        }
        std::cout << "Added group " << group << " with " << generate << " trackers from serial "
                  << first << '\n';
    }
    if (init) {
        // The certificates and the database exist by now (caCertificatePem).
        std::cout << "CA certificate: " << caPath.string() << '\n';
        return 0;
    }

    if (!server.start()) {
        std::cerr << "ventorix-standin: " << server.lastError() << '\n';
        return 1;
    }
    // Printed after start() because the real port is known only then when port 0 was asked for.
    // std::endl flushes, so the text is visible before the wait below, even through a pipe.
    std::cout << "Listening on " << server.origin() << '\n'
              << "CA certificate: " << caPath.string() << '\n'
              << "Stop with Ctrl+C." << std::endl;

    int received = 0;
    // Blocks the main thread until SIGINT or SIGTERM. One that arrived during the preparation is
    // still pending and is taken at once, so the service then stops right after starting.
    sigwait(&signals, &received);
    std::cout << "Stopping." << std::endl;
    server.stop();
    return 0;
}
