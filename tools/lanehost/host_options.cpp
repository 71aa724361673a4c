// Parsing of the host's command line: every value is checked whole and within its range.
#include "tools/lanehost/host_options.h"

#include <getopt.h>

#include <cstdio>

#include "tools/common/cli.h"

namespace lanehost {

// Turns argv into a HostOptions plus an outcome, and holds the usage lines that go with it. The
// parser walks the options with getopt_long, writes values straight into the caller's struct and
// stops at the first bad option, help or version request. Ranges and defaults in the help are
// plain text, so they must be changed together with the parser's checks and the initial values of
// HostOptions. getopt keeps its position in globals, so two parses must not run at once.
const char* HostOptionsHelp() {
    return "  -l, --lanes N        lanes to open, 1 to 16 (default 4)\n"
           "  -t, --texts T1,T2    plate texts every lane shows in turn, 1 to 8 characters each\n"
           "                       (default 1234,5671,2345,6712)\n"
           "  -s, --size WxH       frame size in pixels (default 1920x1080)\n"
           "  -f, --fps F          frames a second per lane, above 0 up to 1000 (default 25)\n"
           "      --limit SECONDS  time limit of the run from its start, 1 to 86400 (default 60),\n"
           "                       not counting what the road's start took while it showed signs\n"
           "                       of life (up to 120 s); the host ends at most 10 s later whatever\n"
           "                       its worker does\n"
           "  -h, --help           this text\n"
           "  -V, --version        the version\n";
}

// Options not given keep what the caller's struct held. After any outcome but Run the struct may
// be partly changed; `error` is set only for BadUse.
ParseOutcome ParseHostOptions(int argc, char** argv, HostOptions& o, std::string& error) {
    // 'L' stands only in this table, not in the short option string, so the limit has just its
    // long form.
    static const option kOptions[] = {
        {"lanes", required_argument, nullptr, 'l'}, {"texts", required_argument, nullptr, 't'},
        {"size", required_argument, nullptr, 's'},  {"fps", required_argument, nullptr, 'f'},
        {"limit", required_argument, nullptr, 'L'}, {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'},     {nullptr, 0, nullptr, 0}};
    // getopt prints nothing itself; the reason goes back through `error`.
    opterr = 0;
    // Restarts the scan, so a process can parse more than one command line.
    optind = 1;
    auto bad = [&](const std::string& reason) {
        error = reason;
        return ParseOutcome::BadUse;
    };
    // The leading colon makes a missing value come back as ':' instead of '?'.
    for (int c; (c = getopt_long(argc, argv, ":l:t:s:f:hV", kOptions, nullptr)) != -1;) {
        const std::string value = optarg ? optarg : "";
        switch (c) {
            case 'l':
                if (!cli::ParseInt(value, 1, 16, o.lanes))
                    return bad("--lanes '" + value + "': must be a whole number from 1 to 16");
                break;
            case 't': {
                // Replaces the defaults, or the list of an earlier --texts.
                o.texts.clear();
                // `<=` keeps the empty piece after a last comma: "12," gives "12", then "" at pos
                // 3, which the length check refuses.
                for (std::size_t pos = 0; pos <= value.size();) {
                    const std::size_t comma = std::min(value.find(',', pos), value.size());
                    o.texts.push_back(value.substr(pos, comma - pos));
                    pos = comma + 1;
                }
                for (std::size_t i = 0; i < o.texts.size(); ++i) {
                    if (o.texts[i].empty() || o.texts[i].size() > 8)
                        return bad("--texts '" + value + "': each text must have 1 to 8 characters");
                    for (std::size_t j = 0; j < i; ++j)  // a reading must tell which text it was
                        if (o.texts[i] == o.texts[j])
                            return bad("--texts '" + value + "': the text " + o.texts[i] + " is given twice");
                }
                break;
            }
            case 's': {
                const std::size_t x = value.find('x');
                if (x == std::string::npos || !cli::ParseInt(value.substr(0, x), 1, 1 << 16, o.width) ||
                    !cli::ParseInt(value.substr(x + 1), 1, 1 << 16, o.height))
                    return bad("--size '" + value + "': must be WIDTHxHEIGHT in pixels, e.g. 1920x1080");
                break;
            }
            case 'f':
                // Zero passes the range but not the second test: the host divides 1.0 by this to
                // get the frame period.
                if (!cli::ParseDouble(value, 0, 1000, o.fps) || o.fps <= 0)
                    return bad("--fps '" + value + "': must be a number above 0 up to 1000");
                break;
            case 'L':
                if (!cli::ParseInt(value, 1, 86400, o.limitSeconds))
                    return bad("--limit '" + value + "': must be a whole number of seconds from 1 to 86400");
                break;
            case 'h':
                return ParseOutcome::Help;
            case 'V':
                return ParseOutcome::Version;
            case ':':
                // A value can only be missing at the end of argv, so the option is the argument
                // just before optind.
                return bad(std::string("option '") + argv[optind - 1] + "' needs a value");
            default:
                return bad(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    if (optind < argc) return bad(std::string("unexpected argument '") + argv[optind] + "'");
    return ParseOutcome::Run;
}

}  // namespace lanehost
