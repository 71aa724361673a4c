// znkey: makes the TLS material of one installation: a new private key, a self-signed certificate
// for it and a random pass phrase that encrypts the key, each in a file only its owner may read
// (0600). With --settings it also names the three files in a control's settings file (relative to the
// file's folder when they lie below it, so that an installed tree moves with its key); with
// --unless-named it makes nothing when that file names a certificate already, as an installation
// makes its key once; where the settings name none but the folder holds this tool's own files that
// still read as a key (a reinstall after the settings were deleted, or a settings write that failed),
// it names those, and files of those names that do not read as a key are kept aside before a new key is
// made. No key or pass phrase is ever printed.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/base/ini.h"
#include "platform/base/secrets.h"
#include "platform/base/text.h"
#include "tools/common/cli.h"

namespace {

constexpr const char* kTool = "znkey";

void PrintUsage() {
    std::printf(
        "usage: znkey [--force] [--combined] [--days <n>] [--name <common name>] [--settings <ini> "
        "[--unless-named]] <folder>\n"
        "writes <folder>/ZnServer.cer, ZnServer.key (encrypted) and ZnServer.pass, owner-only;\n"
        "--combined puts the encrypted key into ZnServer.cer after the certificate (no ZnServer.key);\n"
        "--settings names them in [TLS] of the settings file; --unless-named makes nothing when the\n"
        "settings file names a certificate already; --force replaces existing files\n");
}

std::string RandomPhrase() {
    unsigned char bytes[32];
    if (!platform::RandomBytes(bytes, sizeof bytes)) return {};
    static const char digits[] = "0123456789abcdef";
    std::string phrase;
    for (unsigned char b : bytes) {
        phrase.push_back(digits[b >> 4]);
        phrase.push_back(digits[b & 15]);
    }
    return phrase;
}

// An owner-only file, never reached through a link; an existing one only with `replace`.
FILE* OpenPrivate(const std::filesystem::path& path, bool replace) {
    const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (replace ? O_TRUNC : O_EXCL);
    const int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) return nullptr;
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE* f = ::fdopen(fd, "w");
    if (!f) ::close(fd);
    return f;
}

bool MakeCertificate(EVP_PKEY* key, const std::string& commonName, int days, X509*& out) {
    X509* cert = X509_new();
    if (!cert) return false;
    unsigned char serial[16];
    bool ok = platform::RandomBytes(serial, sizeof serial);
    serial[0] &= 0x7F;  // a positive serial number
    BIGNUM* bn = ok ? BN_bin2bn(serial, sizeof serial, nullptr) : nullptr;
    ok = bn && X509_set_version(cert, 2) == 1 && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) &&
         X509_gmtime_adj(X509_getm_notBefore(cert), -60) &&
         X509_time_adj_ex(X509_getm_notAfter(cert), days, 0, nullptr) && X509_set_pubkey(cert, key) == 1;
    BN_free(bn);
    X509_NAME* name = X509_get_subject_name(cert);
    ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                          0) == 1;
    ok = ok && X509_set_issuer_name(cert, name) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
    if (!ok) {
        X509_free(cert);
        return false;
    }
    out = cert;
    return true;
}

// Opens an owner-only file of this account for reading, never through a link: a file another account
// made or could read is no key of the installation's.
FILE* OpenOwn(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    FILE* f = nullptr;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0)
        f = ::fdopen(fd, "r");
    if (!f) ::close(fd);
    return f;
}

// The pass phrase is the first line of its file, as the remote-server control reads it.
std::string ReadOwnPhrase(const std::filesystem::path& path) {
    FILE* f = OpenOwn(path);
    if (!f) return {};
    char line[1024] = {};
    std::string phrase = std::fgets(line, sizeof line, f) ? line : "";
    std::fclose(f);
    OPENSSL_cleanse(line, sizeof line);
    while (!phrase.empty() && (phrase.back() == '\n' || phrase.back() == '\r')) phrase.pop_back();
    return phrase;
}

// The files a key of this tool consists of in `dir`, as they lie there.
struct OwnFiles {
    std::filesystem::path cert, key, pass;
    bool separateKey = false;  // ZnServer.key is there: the key is not in the certificate's file
};

// True when the files read as a key: the certificate, the private key it was made for (in ZnServer.key
// where that file is there, else after the certificate) and the phrase that opens that key.
bool ReadsAsKey(const OwnFiles& files) {
    std::string phrase = ReadOwnPhrase(files.pass);
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    if (FILE* f = OpenOwn(files.cert)) {
        cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
    if (FILE* f = phrase.empty() ? nullptr : OpenOwn(files.separateKey ? files.key : files.cert)) {
        key = PEM_read_PrivateKey(f, nullptr, nullptr, phrase.data());
        std::fclose(f);
    }
    const bool ok = cert && key && X509_check_private_key(cert, key) == 1;
    OPENSSL_cleanse(phrase.data(), phrase.size());
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// Moves a file of a key that does not read as one aside as "<name>.old" (".old.1", ... when taken),
// never over another file; false when it stays in the way.
bool KeepAside(const std::filesystem::path& file) {
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) return errno == ENOENT;
    for (int n = 0; n < 100; ++n) {
        const std::filesystem::path aside = file.string() + ".old" + (n ? "." + std::to_string(n) : "");
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            std::printf("%s kept aside as %s\n", file.c_str(), aside.c_str());
            return true;
        }
        if (errno != EEXIST) break;
    }
    std::fprintf(stderr, "znkey: cannot keep %s aside: %s\n", file.c_str(), std::strerror(errno));
    return false;
}

// How the settings file names a file: relative to the file's own folder when it lies below it (the
// control reads relative names so), else the whole path.
std::wstring SettingName(const std::filesystem::path& settingsFolder, const std::filesystem::path& file) {
    const std::filesystem::path relative = file.lexically_relative(settingsFolder);
    const bool below = !relative.empty() && *relative.begin() != "..";
    return platform::FromUtf8((below ? relative : file).string());
}

}  // namespace

int main(int argc, char** argv) {
    bool force = false;
    bool combined = false;
    bool unlessNamed = false;
    int days = 3650;
    std::string folder, settings, commonName = "ZnServer";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (const std::optional<int> done = cli::AnswerHelpOrVersion(arg, kTool, PrintUsage)) return *done;
        if (arg == "--force") {
            force = true;
        } else if (arg == "--combined") {
            combined = true;
        } else if (arg == "--unless-named") {
            unlessNamed = true;
        } else if (arg == "--days" || arg == "--settings" || arg == "--name") {
            if (i + 1 >= argc) return cli::BadArgument(kTool, "missing value after " + arg);
            const std::string value = argv[++i];
            if (arg == "--days" && !cli::ParseInt(value, 1, 36500, days))
                return cli::BadArgument(kTool, "bad number of days: " + value);
            if (arg == "--settings") settings = value;
            if (arg == "--name") commonName = value;
        } else if (!arg.empty() && arg[0] == '-') {
            return cli::BadArgument(kTool, "unknown argument " + arg);
        } else if (folder.empty()) {
            folder = arg;
        } else {
            return cli::BadArgument(kTool, "one folder only");
        }
    }
    if (folder.empty()) return cli::BadArgument(kTool, "the folder is missing");
    if (unlessNamed && settings.empty()) return cli::BadArgument(kTool, "--unless-named needs --settings");
    if (unlessNamed && !platform::IniReadString(settings, L"TLS", L"Certificate", L"").empty()) {
        std::printf("%s names a certificate already: nothing made\n", settings.c_str());
        return 0;
    }

    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::filesystem::path dir = std::filesystem::absolute(folder, ec).lexically_normal();
    const auto certPath = dir / "ZnServer.cer", keyPath = dir / "ZnServer.key",
               passPath = dir / "ZnServer.pass";
    const auto nameInSettings = [&](bool separateKey) {
        const std::filesystem::path settingsFolder =
            std::filesystem::absolute(settings, ec).lexically_normal().parent_path();
        const bool ok =
            platform::IniWriteString(settings, L"TLS", L"Certificate",
                                     SettingName(settingsFolder, certPath).c_str()) &&
            platform::IniWriteString(settings, L"TLS", L"PrivateKey",
                                     SettingName(settingsFolder, separateKey ? keyPath : certPath).c_str()) &&
            platform::IniWriteString(settings, L"TLS", L"PassPhraseFile",
                                     SettingName(settingsFolder, passPath).c_str());
        if (!ok) std::fprintf(stderr, "znkey: cannot write the settings file %s\n", settings.c_str());
        return ok;
    };
    if (unlessNamed) {
        // The settings name no key: this tool's own files in the folder are named when they still read as
        // a key, else kept aside for the new one.
        struct stat st {};
        OwnFiles own{certPath, keyPath, passPath, ::lstat(keyPath.c_str(), &st) == 0};
        if (ReadsAsKey(own)) {
            if (!nameInSettings(own.separateKey)) return 1;
            std::printf("%s now names the key in %s\n", settings.c_str(), dir.c_str());
            return 0;
        }
        for (const auto& file : {certPath, keyPath, passPath})
            if (!KeepAside(file)) return 1;
    }

    const std::string phrase = RandomPhrase();
    EVP_PKEY* key = phrase.empty() ? nullptr : EVP_EC_gen("P-256");
    X509* cert = nullptr;
    if (!key || !MakeCertificate(key, commonName, days, cert)) {
        std::fprintf(stderr, "znkey: the key or certificate could not be made\n");
        EVP_PKEY_free(key);
        return 1;
    }
    bool ok = true;
    FILE* f = OpenPrivate(passPath, force);
    ok = f && std::fprintf(f, "%s\n", phrase.c_str()) > 0;
    if (f) ok = std::fclose(f) == 0 && ok;
    auto writeKey = [&](FILE* file) {
        return PEM_write_PKCS8PrivateKey(file, key, EVP_aes_256_cbc(), phrase.data(),
                                         static_cast<int>(phrase.size()), nullptr, nullptr) == 1;
    };
    if (ok && !combined) {
        f = OpenPrivate(keyPath, force);
        ok = f && writeKey(f);
        if (f) ok = std::fclose(f) == 0 && ok;
    }
    if (ok) {
        // One file with the certificate and, in the combined form, its encrypted key after it.
        f = OpenPrivate(certPath, force);
        ok = f && PEM_write_X509(f, cert) == 1 && (!combined || writeKey(f));
        if (f) ok = std::fclose(f) == 0 && ok;
    }
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) {
        std::fprintf(stderr, "znkey: cannot write the files in %s (existing ones need --force)\n",
                     dir.c_str());
        return 1;
    }
    if (!settings.empty() && !nameInSettings(!combined)) return 1;
    if (combined)
        std::printf("%s\n%s\n", certPath.c_str(), passPath.c_str());
    else
        std::printf("%s\n%s\n%s\n", certPath.c_str(), keyPath.c_str(), passPath.c_str());
    return 0;
}
