// Registered-vehicle file: fixed 312-byte slots written in place, conversion of the two older layouts,
// the repair of a current file whose size or version was lost (a copy is kept aside first), and the
// checks that keep an older file of unknown layout untouched. Records are encoded field by field into
// a byte buffer and written with one call, so a slot is never half encoded.
#include "lanekeeper/stores/RegInfoBinaryFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "lanekeeper/stores/DailyLog.h"
#include "lanekeeper/stores/StoreErrorFile.h"
#include "lanekeeper/stores/StoreHelpers.h"
#include "platform/base/debug.h"
#include "platform/base/fileio.h"
#include "platform/base/paths.h"
#include "platform/base/text.h"

namespace lanekeeper {
namespace {

using Guard = std::lock_guard<std::recursive_mutex>;
namespace fs = std::filesystem;

// Offsets of the fields in a record (FieldIdx is the position in this table, card fields report 9).
constexpr int kFieldOffsets[] = {0, 4, 8, 12, 92, 156, 160, 176, 192, 208, 224, 266, 270};
// The offsets follow from the field sizes: the plate takes 40 units of 2 bytes (12 + 80 = 92), the
// 16 lane schedules take 4 bytes each (92 + 64 = 156), the four times 16 bytes each, and each card
// text 21 units (224 + 42 = 266). Changing one offset changes the file format, and kFieldOffsets
// must be changed with it.
constexpr int kOffValid = 0, kOffRegId = 4, kOffStatus = 8, kOffPlate = 12, kOffSchedule = 92,
              kOffEnDeact = 156;
constexpr int kOffActivation = 160, kOffDeactivation = 176, kOffUtcRx = 192, kOffLocalRx = 208;
constexpr int kOffCardNoIntCode = 224, kOffCardCode = 266, kOffCardNo = 270;
// The three layouts share one prefix: the oldest record ends before the card fields (224 bytes),
// the next adds CardNoIntCode and CardCode (270), the current one adds CardNo (312). DecodeRecord
// relies on this to read the three with one set of offsets, so a new field may go only at the end.
static_assert(kOffCardNo + 42 == RegInfoBinaryFileAccess::kRecordSize);
static_assert(kOffCardCode + 4 == RegInfoBinaryFileAccess::kRecordSizeBefore531);
static_assert(kOffCardNoIntCode == RegInfoBinaryFileAccess::kOldestRecordSize);

// Turns the number of bytes written before a failure into the field that was being written: the
// last one starting at or before that offset. For example 100 lies between 92 and 156 and gives 4,
// the schedules; 230 lies in the first card text, entry 10, and is reported as 9.
int FieldIndexAt(size_t byteOffset) {
    int field = 0;
    for (int i = 0; i < static_cast<int>(std::size(kFieldOffsets)); ++i)
        if (static_cast<int>(byteOffset) >= kFieldOffsets[i]) field = i;
    return field > 9 ? 9 : field;
}

// Stores the value byte by byte, lowest byte first, so the file does not depend on the byte order
// of the machine. It also needs no alignment, which matters because CardCode starts at offset 266,
// not a multiple of 4.
void Put32(uint8_t* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u), p[1] = static_cast<uint8_t>(u >> 8), p[2] = static_cast<uint8_t>(u >> 16),
    p[3] = static_cast<uint8_t>(u >> 24);
}
void Put16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8); }
// Each byte is widened to an unsigned 32-bit value before the shift; as a plain int, a top byte of
// 0x80 or more would be shifted into the sign bit.
int32_t Get32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
                                uint32_t{p[3]} << 24);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A time is stored as eight 16-bit values with the day of the week last, while the Windows
// SYSTEMTIME has it third. The struct must therefore not be copied as raw bytes, and GetTime has
// to read in this same order.
void PutTime(uint8_t* p, const SYSTEMTIME& t) {
    const uint16_t v[8] = {t.wYear,   t.wMonth,  t.wDay,          t.wHour,
                           t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek};
    for (int i = 0; i < 8; ++i) Put16(p + 2 * i, v[i]);
}
SYSTEMTIME GetTime(const uint8_t* p) {
    SYSTEMTIME t;
    t.wYear = Get16(p), t.wMonth = Get16(p + 2), t.wDay = Get16(p + 4), t.wHour = Get16(p + 6);
    t.wMinute = Get16(p + 8), t.wSecond = Get16(p + 10), t.wMilliseconds = Get16(p + 12),
    t.wDayOfWeek = Get16(p + 14);
    return t;
}

// UTF-16 units of a wide text; a character that is not Unicode becomes U+FFFD.
std::u16string Units(const std::wstring& text) {
    std::u16string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        // The cast to unsigned turns a negative wchar_t into a very large value, so the range test
        // below catches it too. Lone surrogates are below 0x10000 and pass through unchanged,
        // which lets text kept by GetText's fallback be written back as it was.
        uint32_t c = static_cast<uint32_t>(wc);
        if (c > 0x10FFFF) c = 0xFFFD;
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            // Splits a character above U+FFFF into a surrogate pair. For U+1F600 the remainder is
            // 0xF600: its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}

// Writes at most `maxUnits` units, never splitting a surrogate pair; the field is already zeroed.
void PutText(uint8_t* p, const std::wstring& text, size_t maxUnits) {
    std::u16string u = Units(text);
    size_t n = std::min(u.size(), maxUnits);
    // Only a text that was really cut can end in half a pair. With a limit of 20 and a pair at
    // indexes 19 and 20, the last unit kept would be a high surrogate, so n drops to 19 and the
    // character is left out whole.
    if (n > 0 && n < u.size() && u[n - 1] >= 0xD800 && u[n - 1] < 0xDC00) --n;
    for (size_t i = 0; i < n; ++i) Put16(p + 2 * i, static_cast<uint16_t>(u[i]));
}

// Reads up to the first zero unit or to the end of the field, whichever comes first. A plate that
// fills its 40 units has no terminator and is still read in full, without running into the
// schedules behind it.
std::wstring GetText(const uint8_t* p, size_t maxUnits) {
    std::u16string u;
    for (size_t i = 0; i < maxUnits; ++i) {
        const char16_t c = static_cast<char16_t>(Get16(p + 2 * i));
        if (!c) break;
        u.push_back(c);
    }
    std::wstring out;
    if (platform::Utf16ToWide(u, out)) return out;
    // A lone surrogate in a damaged slot: keep the units rather than lose the text.
    out.assign(u.begin(), u.end());
    return out;
}

bool Exists(const std::wstring& path) {
    std::error_code ec;
    return fs::exists(platform::NativePath(path), ec);
}

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& out) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so a
    // conversion reads only a file that lies at that name itself.
    const int fd = ::open(platform::NativePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (ok) {
        // The buffer takes the size the file has now, so the converters can tell a short or
        // overlong file from out.size(). An empty file gives an empty buffer.
        out.assign(static_cast<size_t>(st.st_size), 0);
        ok = platform::ReadPaddedAt(fd, out.data(), out.size(), 0);
    }
    ::close(fd);
    return ok;
}

// Writes a whole new file under a temporary name and moves it over `path` only when complete.
bool ReplaceFileWith(const std::wstring& path, const std::vector<uint8_t>& bytes) {
    return platform::ReplaceFileAtomically(platform::NativePath(path), bytes.data(), bytes.size());
}

// The first free name "<file>.damaged", "<file>.damaged.1", ... for a file kept aside.
fs::path FreeAsideName(const fs::path& file) {
    // symlink_status looks at the name itself, so a link whose target is gone still counts as
    // taken. With "x.damaged" and "x.damaged.1" present the result is "x.damaged.2"; the bound of
    // 1000 keeps the search finite. The name is only chosen here, not created.
    std::error_code ec;
    fs::path aside = file.string() + ".damaged";
    for (int n = 1; fs::symlink_status(aside, ec).type() != fs::file_type::not_found && n <= 1000; ++n)
        aside = file.string() + ".damaged." + std::to_string(n);
    return aside;
}

std::wstring LocalTimeText(const SYSTEMTIME& t) {
    return platform::FormatW(L"%04d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                             t.wSecond);
}

}  // namespace

// The paths are built from m_strExeDir, so that member must stay declared before them. No
// registered-vehicle file is touched yet: the intended order is ConvertOldVersionFile, then
// OpenRegInfoFile, then the slot operations, because the open refuses a file still in an older
// layout. The error file is deleted here and so holds entries of the current run only.
RegInfoBinaryFileAccess::RegInfoBinaryFileAccess()
    : m_strExeDir(GetExeDirectory()),
      m_strFile(m_strExeDir + L"LPR/VehcileListInfo.info"),
      m_strOldestFile(m_strExeDir + L"LPR/RegInfo00.info"),
      m_strOldVersionFile(m_strExeDir + L"LPR/VehicleListOldVersionInfo.info"),
      m_strErrFile(m_strExeDir + L"LPR/Event/RegInfoBinaryFileAccErr.ini") {
    CreateFullPath(m_strExeDir + L"LPR");
    DeleteErrorFile(m_strErrFile);
}

RegInfoBinaryFileAccess::~RegInfoBinaryFileAccess() {
    if (m_fd >= 0) ::close(m_fd);
}

bool RegInfoBinaryFileAccess::IsOpen() const {
    Guard g(m_Lock);
    return m_bOpen != 0;
}

// ---- layout ----

void RegInfoBinaryFileAccess::MakeHeader(uint8_t (&header)[kHeaderSize]) {
    // The header is "VER:531" and a line feed, 8 bytes, followed by zeros. IsOldRegInfoFileVersion
    // looks for this tag and reads the three digits behind it, so the two must change together.
    std::memset(header, 0, sizeof header);
    const std::string text = platform::Format("%s%s\n", "VER:", "531");
    std::memcpy(header, text.data(), text.size());
}

void RegInfoBinaryFileAccess::EncodeRecord(const tagRegistered_Info_inner& info, uint8_t* out) {
    // Clearing first gives the texts their terminators, because PutText writes just the units it
    // has. It also means that a shorter plate written over a longer one leaves no remains of the
    // old text in the slot.
    std::memset(out, 0, kRecordSize);
    Put32(out + kOffValid, info.ValidReg);
    Put32(out + kOffRegId, info.RegID);
    Put32(out + kOffStatus, info.StatusEnRegPlate);
    // A plate of 39 units or fewer keeps its terminator; a longer one fills all 40 units.
    PutText(out + kOffPlate, info.RegPlateID, kPlateUnits);
    for (int lane = 0; lane < kMaxLanes; ++lane)
        Put32(out + kOffSchedule + 4 * lane, info.ScheduleID_OPGate[lane]);
    Put32(out + kOffEnDeact, info.EnDeactivationTime);
    PutTime(out + kOffActivation, info.ActivationTime);
    PutTime(out + kOffDeactivation, info.DeactivationTime);
    PutTime(out + kOffUtcRx, info.RegDataUTCRxTime);
    PutTime(out + kOffLocalRx, info.RegDataLocalRxTime);
    // Card texts keep at most 20 units and their terminator.
    PutText(out + kOffCardNoIntCode, info.CardNoIntCode, kCardUnits - 1);
    Put32(out + kOffCardCode, info.CardCode);
    PutText(out + kOffCardNo, info.CardNo, kCardUnits - 1);
}

// Fills `out` from a record of any of the three layouts; recordSize decides which card fields
// exist. Fields the layout lacks keep what the caller had in `out`, so the converters pass a newly
// made record for each slot.
void RegInfoBinaryFileAccess::DecodeRecord(const uint8_t* in, int recordSize, int slot,
                                           tagRegistered_Info_inner& out) {
    out.ValidReg = Get32(in + kOffValid);
    // A free slot sets nothing but ValidReg, and the rest of `out` stays as it was. Callers have
    // to test ValidReg before they use another field.
    if (!out.ValidReg) return;
    out.RegID = slot;  // the slot is the id, whatever the record says
    out.StatusEnRegPlate = Get32(in + kOffStatus);
    out.RegPlateID = GetText(in + kOffPlate, kPlateUnits);
    for (int lane = 0; lane < kMaxLanes; ++lane)
        out.ScheduleID_OPGate[lane] = Get32(in + kOffSchedule + 4 * lane);
    out.EnDeactivationTime = Get32(in + kOffEnDeact);
    out.ActivationTime = GetTime(in + kOffActivation);
    out.DeactivationTime = GetTime(in + kOffDeactivation);
    out.RegDataUTCRxTime = GetTime(in + kOffUtcRx);
    out.RegDataLocalRxTime = GetTime(in + kOffLocalRx);
    // A record of 224 bytes skips both card blocks, one of 270 reads CardNoIntCode and CardCode,
    // and one of 312 reads CardNo as well. Without these tests an older record would be read past
    // its end, into the next slot.
    if (recordSize >= kRecordSizeBefore531) {
        out.CardNoIntCode = GetText(in + kOffCardNoIntCode, kCardUnits);
        out.CardCode = Get32(in + kOffCardCode);
    }
    if (recordSize >= kRecordSize) out.CardNo = GetText(in + kOffCardNo, kCardUnits);
}

// Returns null for a record that can be used, otherwise a fixed text naming the kind of damage. A
// free slot is not examined further, since whatever is left behind a cleared flag has no meaning.
const char* RegInfoBinaryFileAccess::RecordDamage(const uint8_t* in, int recordSize) {
    // Any flag but 0 marks a slot in use, and the stored id is not read (the slot is the id).
    if (Get32(in + kOffValid) == 0) return nullptr;
    auto terminated = [in](int offset, int units) {
        for (int i = 0; i < units; ++i)
            if (Get16(in + offset + 2 * i) == 0) return true;
        return false;
    };
    // The plate may fill its 40 units; a registration always names one.
    if (Get16(in + kOffPlate) == 0) return "text";
    // EncodeRecord stores at most 20 of the 21 units of a card text, so a field without a zero
    // unit cannot have come from it. The size tests keep the check within the record of an older
    // layout.
    if (recordSize >= kRecordSizeBefore531 && !terminated(kOffCardNoIntCode, kCardUnits)) return "text";
    if (recordSize >= kRecordSize && !terminated(kOffCardNo, kCardUnits)) return "text";
    return nullptr;
}

// Disposes of the source once its new file is in place. It judges by m_Damaged and
// m_nConvertedSize as the last conversion left them (-1 means the expected size), so it has to run
// before TakeDamagedRecords clears the counts.
void RegInfoBinaryFileAccess::RemoveConvertedFile(const std::wstring& path) {
    const fs::path file = platform::NativePath(path);
    std::error_code ec;
    if (m_Damaged.Total() == 0 && m_nConvertedSize < 0) {
        fs::remove(file, ec);
        return;
    }
    // Records of it were left out as damaged, or its size was not its layout's: it stays, aside, with
    // everything it held.
    const fs::path aside = FreeAsideName(file);
    fs::rename(file, aside, ec);
    // This report and one of the two size reports below can both be written for one file, since a
    // file of the wrong length may also hold damaged records. All take their cause from the rename
    // above, where 0 means that it succeeded.
    if (m_Damaged.Total() > 0)
        LogStoreDamage(
            L"[RegInfoBinaryFileAccess] [ConvertOldVersionFile] %ls: %d damaged records left out, the "
            L"file is kept as %ls (cause = %d)",
            path.c_str(), m_Damaged.Total(), platform::FromUtf8(aside.string()).c_str(), ec.value());
    if (m_nConvertedSize >= 0 && m_nConvertedSize < kHeaderSize)
        LogStoreDamage(
            L"[RegInfoBinaryFileAccess] [ConvertOldVersionFile] %ls: %lld bytes, shorter than its %d-byte "
            L"header, holds no registrations: a new file starts and the damaged file is kept as %ls (cause = "
            L"%d)",
            path.c_str(), static_cast<long long>(m_nConvertedSize), int{kHeaderSize},
            platform::FromUtf8(aside.string()).c_str(), ec.value());
    else if (m_nConvertedSize >= 0)
        LogStoreDamage(
            L"[RegInfoBinaryFileAccess] [ConvertOldVersionFile] %ls: %lld bytes where its layout has %lld, "
            L"the slots it holds are converted and the file is kept as %ls (cause = %d)",
            path.c_str(), static_cast<long long>(m_nConvertedSize),
            static_cast<long long>(kFileSizeBefore531), platform::FromUtf8(aside.string()).c_str(),
            ec.value());
}

// Tests a record and counts it in one step, remembering the lowest slot met first in a pass. The
// caller must hold the file's lock, as m_Damaged is shared with TakeDamagedRecords.
bool RegInfoBinaryFileAccess::CountIfDamaged(const uint8_t* in, int recordSize, int slot) {
    if (!RecordDamage(in, recordSize)) return false;
    ++m_Damaged.texts;
    if (m_Damaged.firstSlot < 0) m_Damaged.firstSlot = slot;
    return true;
}

RegInfoBinaryFileAccess::DamagedRecords RegInfoBinaryFileAccess::TakeDamagedRecords() {
    Guard g(m_Lock);
    // Reading and resetting happen in one step under the lock, so a damaged record is handed out
    // once and later reads start a new count.
    return std::exchange(m_Damaged, DamagedRecords{});
}

// ---- reports ----

void RegInfoBinaryFileAccess::Report(const std::wstring& message, bool exceptionFrame) {
    // The key is the moment of the report; the message carries the same text as its time.
    WriteErrorFileEntry(m_strErrFile, ErrorFileTimeKey(), message);
    platform::DebugOutput(
        std::wstring_view(L"\n ***** ===== " + message + (exceptionFrame ? L"  =====" : L" =====") + L" \n"));
    // The message goes through "%ls" and is not used as the format itself; a percent sign in a
    // path or text would otherwise be taken as a format code.
    LogPrint(L"%ls", message.c_str());
}

void RegInfoBinaryFileAccess::LogRecordUpdate(const tagRegistered_Info_inner& info) {
    const std::wstring now = LocalTimeText(platform::NowLocal());
    // Without an enabled deactivation the stored time has no meaning, so the log shows an empty
    // text in its place.
    const std::wstring deact =
        info.EnDeactivationTime ? LocalTimeText(info.DeactivationTime) : std::wstring();
    // The status is inverted for the log: StatusEnRegPlate 0 is printed as IsActive 1, any other
    // value as 0.
    LogPrint(L"\n[Update Reg Vehicle][%ls] PlateNo: %ls, IsActive: %d, ActiveTime: %ls, DeactiveTime: %ls",
             now.c_str(), info.RegPlateID.c_str(), info.StatusEnRegPlate == 0 ? 1 : 0,
             LocalTimeText(info.ActivationTime).c_str(), deact.c_str());
    // The sixteen schedule ids are collected into one text and logged with a single call, so
    // entries of other threads cannot come between them.
    std::wstring line = platform::FormatW(L"\n[Update Reg Vehicle] PlateNo: %ls, Lane 1~16 Schedule IDs:",
                                          info.RegPlateID.c_str());
    for (int lane = 0; lane < kMaxLanes; ++lane)
        line += platform::FormatW(L" %d,", info.ScheduleID_OPGate[lane]);
    LogPrint(L"%ls", line.c_str());
}

// ---- version check and conversion ----

int RegInfoBinaryFileAccess::IsOldRegInfoFileVersion(const char* header, int& version, int& currentVersion) {
    // Reads the three characters behind "VER:", or those from position 3 when the tag is missing.
    // "VER:531" gives 531 and a result of 0. Text without digits gives version 0, which also
    // counts as old here, so ClassifyLiveFile has to test for it separately.
    currentVersion = kCurrentVersion;
    std::string_view text(header, kHeaderSize);
    const size_t at = text.find("VER:");
    const size_t from = at == std::string_view::npos ? 3 : at + 4;
    // The range test is needed because substr throws when it starts behind the end of the text; a
    // tag at the very end of the header then gives empty digits.
    const std::string_view digits = from < text.size() ? text.substr(from, 3) : std::string_view();
    version = static_cast<int>(platform::ParseLeadingInt(digits, 0));
    return version < kCurrentVersion ? 1 : 0;
}

// Decides from size and header alone how the live file is treated, and changes nothing on disk.
// Conversion and opening both ask it, so they agree about a file, and each asks anew because a
// conversion in between replaces the file.
RegInfoBinaryFileAccess::FileState RegInfoBinaryFileAccess::ClassifyLiveFile(int* version) {
    struct stat st {};
    if (::stat(platform::NativePath(m_strFile).c_str(), &st) != 0) return FileState::Missing;
    if (st.st_size == 0) return FileState::Empty;
    // The header is read again at every check: after a conversion it is the new file's.
    const int fd = ::open(platform::NativePath(m_strFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    uint8_t header[kHeaderSize];
    const bool readOk = fd >= 0 && platform::ReadPaddedAt(fd, header, sizeof header, 0);
    // Kept before the close, which may overwrite errno with a value of its own.
    const int readErrno = errno;
    if (fd >= 0) ::close(fd);
    if (!readOk) {
        Report(platform::FormatW(
                   L"[RegInfoBinaryFileAccess] [ConvertOldVersionFile] [Read Header Failed] [cause = %d] "
                   L"[Time = %ls]",
                   readErrno, ErrorFileTimeKey().c_str()),
               true);
        return FileState::Damaged;
    }
    std::memcpy(m_Header, header, sizeof header);
    m_bHeaderRead = true;
    // A file in the current layout whose size or version was lost is repaired when it is opened.
    if (header[0] == 0) return st.st_size == kFileSize ? FileState::ZeroHeader : FileState::Repairable;
    // The order of the tests matters: a version of 0 is below 531 too, so it has to be sorted out
    // as Repairable before the test for Old. Otherwise a current file with a lost version would be
    // converted with records of 270 bytes and its slots read at wrong offsets.
    int v = 0, current = 0;
    const bool old = IsOldRegInfoFileVersion(m_Header, v, current) != 0;
    if (version) *version = v;
    if (v <= 0) return FileState::Repairable;  // no version at all
    // An older file of another size is converted too: the slots it holds are its registrations.
    if (old) return FileState::Old;
    return st.st_size == kFileSize ? FileState::Current : FileState::Repairable;
}

// Builds the new live file in memory from the kept copy and does not change the copy, so the
// caller can simply call it a second time. Slot numbers are carried over, which keeps the ids of
// the vehicles.
bool RegInfoBinaryFileAccess::ConvertOldVersionCopy() {
    // Both results are reset at the start, so a retry does not add its damaged records to those of
    // the failed attempt.
    m_Damaged = DamagedRecords{};
    m_nConvertedSize = -1;
    std::vector<uint8_t> in;
    if (!ReadWholeFile(m_strOldVersionFile, in)) return false;
    // A copy cut below its header holds no slot: it is converted as a file of no registrations, and
    // kept aside as damaged (RemoveConvertedFile), so that a new file starts and plates added now last.
    if (in.size() < static_cast<size_t>(kHeaderSize)) {
        m_nConvertedSize = static_cast<int64_t>(in.size());
        in.resize(kHeaderSize, 0);
    }
    int version = 0, current = 0;
    IsOldRegInfoFileVersion(reinterpret_cast<const char*>(in.data()), version, current);
    const int recordSize = version >= kCurrentVersion ? kRecordSize : kRecordSizeBefore531;
    const size_t layoutSize = kHeaderSize + static_cast<size_t>(kSlotCount) * recordSize;
    // A size noted above for a copy shorter than its header must survive: by now the buffer has
    // been padded to header length and its size no longer tells the truth.
    if (m_nConvertedSize < 0 && in.size() != layoutSize) m_nConvertedSize = static_cast<int64_t>(in.size());
    in.resize(layoutSize, 0);  // the slots a short copy lacks read as free
    // Starts as zeros, so a slot that is skipped below already has the flag of a free slot.
    std::vector<uint8_t> out(static_cast<size_t>(kFileSize), 0);
    uint8_t header[kHeaderSize];
    MakeHeader(header);
    std::memcpy(out.data(), header, sizeof header);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        tagRegistered_Info_inner info;
        // Source and target use different strides: in a 270-byte layout slot 2 begins 540 bytes
        // behind the header, in the new file 624 bytes behind it.
        const uint8_t* record = &in[kHeaderSize + static_cast<size_t>(slot) * recordSize];
        if (CountIfDamaged(record, recordSize, slot)) continue;  // the slot stays free in the new file
        DecodeRecord(record, recordSize, slot, info);
        if (!info.ValidReg) continue;
        EncodeRecord(info, &out[kHeaderSize + static_cast<size_t>(slot) * kRecordSize]);
        LogRecordUpdate(info);
    }
    return ReplaceFileWith(m_strFile, out);
}

bool RegInfoBinaryFileAccess::ConvertOldestFile(bool* wrongSize) {
    *wrongSize = false;
    // Works like ConvertOldVersionCopy, except that this layout has no header: slot 0 starts at
    // byte 0. Nothing in the file names its version, so its exact size is the one sign of the
    // layout and another size is refused.
    m_Damaged = DamagedRecords{};
    m_nConvertedSize = -1;
    std::vector<uint8_t> in;
    if (!ReadWholeFile(m_strOldestFile, in)) return false;
    if (in.size() != static_cast<size_t>(kOldestFileSize)) {
        *wrongSize = true;
        return false;
    }
    std::vector<uint8_t> out(static_cast<size_t>(kFileSize), 0);
    uint8_t header[kHeaderSize];
    MakeHeader(header);
    std::memcpy(out.data(), header, sizeof header);
    for (int slot = 0; slot < kSlotCount; ++slot) {
        tagRegistered_Info_inner info;  // reset: empty card texts, CardCode 26
        const uint8_t* record = &in[static_cast<size_t>(slot) * kOldestRecordSize];
        if (CountIfDamaged(record, kOldestRecordSize, slot)) continue;  // the slot stays free in the new file
        DecodeRecord(record, kOldestRecordSize, slot, info);
        if (!info.ValidReg) continue;
        EncodeRecord(info, &out[kHeaderSize + static_cast<size_t>(slot) * kRecordSize]);
        LogRecordUpdate(info);
    }
    return ReplaceFileWith(m_strFile, out);
}

// Returns 1 when an older file is waiting or was handled, 0 when there is nothing to convert. With
// `convert` 0 it only asks, though an unfinished conversion is still put back first. A 1 does not
// mean success: a failure is kept in m_bConversionFailed, which stops OpenRegInfoFile from
// starting an empty file.
int RegInfoBinaryFileAccess::ConvertOldVersionFile(int convert) {
    Guard g(m_Lock);
    if (!Exists(m_strFile) && Exists(m_strOldVersionFile)) {
        // An earlier conversion did not finish: its copy is the registered-vehicle file again.
        std::error_code ec;
        fs::rename(platform::NativePath(m_strOldVersionFile), platform::NativePath(m_strFile), ec);
        if (ec) {
            Report(platform::FormatW(
                       L"[RegInfoBinaryFileAccess] [ConvertOldVersionFile] [Restore Copy Failed] [cause = "
                       L"%d] [Time = %ls]",
                       ec.value(), ErrorFileTimeKey().c_str()),
                   true);
            m_bConversionFailed = true;
            return 0;
        }
    }
    int version = 0;
    switch (ClassifyLiveFile(&version)) {
        case FileState::Empty:
        case FileState::ZeroHeader:
        case FileState::Current:
        case FileState::Repairable:
            return 0;
        case FileState::Damaged:
            // Reported once per object, because this method can be called repeatedly while the
            // file stays as it is.
            if (!m_bDamageReported) {
                m_bDamageReported = true;
                Report(platform::FormatW(
                           L"[RegInfoBinaryFileAccess] [ConvertOldVersionFile] [Unknown File Layout, Kept "
                           L"Unchanged] [Version = %d] [Time = %ls]",
                           version, ErrorFileTimeKey().c_str()),
                       true);
            }
            return 0;
        case FileState::Old: {
            if (!convert) return 1;
            std::error_code ec;
            // The live file exists at this point, so a copy left from an earlier conversion is out
            // of date and only blocks the name.
            fs::remove(platform::NativePath(m_strOldVersionFile), ec);
            // Moving the file frees the live name until the new file is complete. If the program
            // stops in between, the next call finds the copy without a live file and moves it
            // back, so no registrations are lost.
            fs::rename(platform::NativePath(m_strFile), platform::NativePath(m_strOldVersionFile), ec);
            if (ec) {
                m_bConversionFailed = true;
                Report(platform::FormatW(
                           L"[RegInfoBinaryFileAccess] [ConvertOldVersionFile] [Keep Copy Failed] [cause = "
                           L"%d] [Time = %ls]",
                           ec.value(), ErrorFileTimeKey().c_str()),
                       true);
                return 1;
            }
            // One retry from the kept copy; after that the copy waits for the next start.
            if (ConvertOldVersionCopy() || ConvertOldVersionCopy()) {
                // Comes after the new file is in place; until then the copy is the only file
                // holding the registrations.
                RemoveConvertedFile(m_strOldVersionFile);
                LogPrint(L"[RegInfoBinaryFileAccess] [ConvertOldVersionFile] version %d converted to %d",
                         version, kCurrentVersion);
            } else {
                m_bConversionFailed = true;
                Report(platform::FormatW(
                           L"[RegInfoBinaryFileAccess] [ConvertOldVersionFile] [Convert Failed, Copy Kept] "
                           L"[cause = %d] [Time = %ls]",
                           errno, ErrorFileTimeKey().c_str()),
                       true);
            }
            return 1;
        }
        // The one state that goes on to the oldest file. An existing live file, even an empty one,
        // returned above, so registrations in use are not replaced by older ones.
        case FileState::Missing:
            break;
    }
    if (!Exists(m_strOldestFile)) return 0;
    if (!convert) return 1;
    bool wrongSize = false;
    // The second attempt is made only after a read or write failure; a wrong size would be the
    // same again.
    if (ConvertOldestFile(&wrongSize) || (!wrongSize && ConvertOldestFile(&wrongSize))) {
        // The oldest file is not removed yet. OpenRegInfoFile does that once the new file has been
        // opened.
        m_bOldestConverted = true;
        LogPrint(L"[RegInfoBinaryFileAccess] [ConvertOldVersionFile] %ls converted", m_strOldestFile.c_str());
    } else if (wrongSize) {
        // A skipped file does not hold up the open: this flag lets OpenRegInfoFile start a new
        // file although the oldest one is still there.
        m_bOldestSkipped = true;
        Report(platform::FormatW(
                   L"[RegInfoBinaryFileAccess] [ConvertOldVersionFile] [RegInfo00 Wrong Size, Kept "
                   L"Unconverted] [Time = %ls]",
                   ErrorFileTimeKey().c_str()),
               true);
    } else {
        m_bConversionFailed = true;
        Report(platform::FormatW(
                   L"[RegInfoBinaryFileAccess] [ConvertOldVersionFile] [Convert RegInfo00 Failed, Kept] "
                   L"[cause = %d] [Time = %ls]",
                   errno, ErrorFileTimeKey().c_str()),
               true);
    }
    return 1;
}

// ---- open and slot operations ----

bool RegInfoBinaryFileAccess::CreateNewLiveFile() {
    // The file is created at full size, so each slot has its place from the start and a record can
    // be written at its offset in any order. Zero bytes mean that a slot is free.
    std::vector<uint8_t> bytes(static_cast<size_t>(kFileSize), 0);
    uint8_t header[kHeaderSize];
    MakeHeader(header);
    std::memcpy(bytes.data(), header, sizeof header);
    return ReplaceFileWith(m_strFile, bytes);
}

void RegInfoBinaryFileAccess::RepairLiveFile(int version) {
    const fs::path live = platform::NativePath(m_strFile);
    std::error_code ec;
    const auto size = fs::file_size(live, ec);
    // The damaged file is kept as it was.
    const fs::path aside = FreeAsideName(live);
    // Without an overwrite option the copy fails if the name has been taken meanwhile, so an
    // earlier kept file is not replaced.
    if (!fs::copy_file(live, aside, fs::copy_options::none, ec)) {
        // Without a kept copy nothing is changed: the slots present are used as they are.
        Report(
            platform::FormatW(L"[RegInfoBinaryFileAccess] [OpenRegInfoFile] [Damaged File Used Unrepaired] "
                              L"[Version = %d] [Size = %lld] [cause = %d] [Time = %ls]",
                              version, static_cast<long long>(size), ec.value(), ErrorFileTimeKey().c_str()),
            false);
        return;
    }
    uint8_t header[kHeaderSize];
    MakeHeader(header);
    const int fd = ::open(live.c_str(), O_RDWR | O_CLOEXEC);
    // Only the header and the length change; slots within both the old and the new length keep
    // their bytes. ftruncate fills a short file with zeros, which read as free slots, and cuts a
    // long one. The sync puts the repair on disk before the file is used.
    const bool ok = fd >= 0 && platform::WriteFullyAt(fd, header, sizeof header, 0) &&
                    ::ftruncate(fd, static_cast<off_t>(kFileSize)) == 0 && ::fsync(fd) == 0;
    const int cause = ok ? 0 : errno;
    if (fd >= 0) ::close(fd);
    Report(
        platform::FormatW(L"[RegInfoBinaryFileAccess] [OpenRegInfoFile] [%ls] [Version = %d] [Size = %lld] "
                          L"[Copy = %ls] [cause = %d] [Time = %ls]",
                          ok ? L"Damaged File Repaired" : L"Damaged File Repair Failed", version,
                          static_cast<long long>(size), platform::FromUtf8(aside.string()).c_str(), cause,
                          ErrorFileTimeKey().c_str()),
        false);
}

// Brings the live file into a usable state and keeps it open for the slot operations, which refuse
// to work without it. Returns 1 when the file is open, also on a repeated call, and 0 after a
// report.
int RegInfoBinaryFileAccess::OpenRegInfoFile() {
    Guard g(m_Lock);
    if (m_bOpen) return 1;
    int version = 0;
    switch (ClassifyLiveFile(&version)) {
        case FileState::Missing:
        case FileState::Empty: {
            // Never start an empty file while older registrations still wait for their conversion.
            const bool oldestWaits = Exists(m_strOldestFile) && !m_bOldestConverted && !m_bOldestSkipped;
            if (m_bConversionFailed || oldestWaits || Exists(m_strOldVersionFile)) {
                Report(platform::FormatW(
                           L"[RegInfoBinaryFileAccess] [OpenRegInfoFile] [Older File Not Converted] "
                           L"[Time = %ls]",
                           ErrorFileTimeKey().c_str()),
                       false);
                return 0;
            }
            if (!CreateNewLiveFile()) {
                Report(platform::FormatW(
                           L"[RegInfoBinaryFileAccess] [OpenRegInfoFile] [Create File Failed] [cause = "
                           L"%d] [Time = %ls]",
                           errno, ErrorFileTimeKey().c_str()),
                       true);
                return 0;
            }
            break;
        }
        case FileState::Current:
        // A full-size file with a zero first byte is used without rewriting its header;
        // InvalidAllDataInBFile gives it one when the list is cleared.
        case FileState::ZeroHeader:
            break;
        case FileState::Repairable:
            // The result is not needed here: whether or not the repair worked, the open below uses
            // the file in the state it has.
            RepairLiveFile(version);
            break;
        case FileState::Old:
        case FileState::Damaged:
            Report(platform::FormatW(
                       L"[RegInfoBinaryFileAccess] [OpenRegInfoFile] [File Kept Unopened] [Version = %d] "
                       L"[Time = %ls]",
                       version, ErrorFileTimeKey().c_str()),
                   false);
            return 0;
    }
    // Not shared with another process: a second instance would write the same slots.
    const int fd = platform::OpenExclusiveNoWait(platform::NativePath(m_strFile), O_RDWR | O_NOFOLLOW);
    if (fd < 0) {
        const int cause = errno;
        Report(
            platform::FormatW(
                L"[RegInfoBinaryFileAccess] [OpenRegInfoFile] [Open File Failed] [cause = %d] [Time = %ls]",
                cause, ErrorFileTimeKey().c_str()),
            true);
        return 0;
    }
    m_fd = fd;
    m_bOpen = 1;
    // Waits until the new file is open, so that the oldest file is still there if the open fails.
    if (m_bOldestConverted) RemoveConvertedFile(m_strOldestFile);
    return 1;
}

// Takes no lock itself; the caller holds it. The slot is found by arithmetic alone: id 2 begins 2
// * 312 = 624 bytes behind the header. An id outside the slots would write over the header or
// behind the end of the file, so it is refused first.
int RegInfoBinaryFileAccess::WriteRegPlateRecord(int fd, const tagRegistered_Info_inner& info) {
    if (info.RegID < 0 || info.RegID >= kSlotCount) return 0;
    uint8_t record[kRecordSize];
    EncodeRecord(info, record);
    size_t written = 0;
    if (!platform::WriteFullyAt(fd, record, sizeof record,
                                kHeaderSize + static_cast<off_t>(info.RegID) * kRecordSize, &written)) {
        // Taken before the time key and the report are made, since those calls may change errno.
        const int cause = errno;
        const std::wstring key = ErrorFileTimeKey();
        Report(platform::FormatW(
                   L"[RegInfoBinaryFileAccess] [UpdateRegPlateDataToFile_00_ByRegID] [Write File Catch "
                   L"Exception] [RegID = %d] [FieldIdx = %d] [cause = %d] [Time = %ls]",
                   info.RegID, FieldIndexAt(written), cause, key.c_str()),
               true);
        return 0;
    }
    LogRecordUpdate(info);
    return 1;
}

// Reports a closed file and leaves the range test to WriteRegPlateRecord. Called through
// UpdateRegPlateDataToFile_ByRegID it takes the lock a second time on the same thread, which works
// because the lock is recursive.
int RegInfoBinaryFileAccess::UpdateRegPlateDataToFile_00_ByRegID(const tagRegistered_Info_inner& info) {
    Guard g(m_Lock);
    if (!m_bOpen) {
        Report(platform::FormatW(L"[UpdateRegPlateDataToFile_00_ByRegID] [File Not Open]  [Time = %ls]",
                                 ErrorFileTimeKey().c_str()),
               false);
        return 0;
    }
    return WriteRegPlateRecord(m_fd, info);
}

int RegInfoBinaryFileAccess::UpdateRegPlateDataToFile_ByRegID(const tagRegistered_Info_inner& info) {
    Guard g(m_Lock);
    // An id out of range is refused silently and before the open test, so a report about a closed
    // file always concerns a valid id.
    if (info.RegID < 0 || info.RegID >= kSlotCount) return 0;
    if (!m_bOpen) {
        Report(platform::FormatW(L"[UpdateRegPlateDataToFile_ByRegID] [File Not Open] [Time = %ls]",
                                 ErrorFileTimeKey().c_str()),
               false);
        return 0;
    }
    return UpdateRegPlateDataToFile_00_ByRegID(info);
}

int RegInfoBinaryFileAccess::SetRegPlateDataInvalidToFile_00_ByRegID(const tagRegistered_Info_inner& info) {
    Guard g(m_Lock);
    if (info.RegID < 0 || info.RegID >= kSlotCount || !m_bOpen) return 0;
    // Clearing the flag, the first 4 bytes of the record, is enough to free the slot: DecodeRecord
    // and RecordDamage stop at a zero flag. The other fields stay on disk until the slot is
    // written again.
    const uint8_t zero[4] = {};
    if (!platform::WriteFullyAt(m_fd, zero, sizeof zero,
                                kHeaderSize + static_cast<off_t>(info.RegID) * kRecordSize)) {
        const int cause = errno;
        Report(platform::FormatW(
                   L"[RegInfoBinaryFileAccess] [SetRegPlateDataInvalidToFile_00_ByRegID] [Write File Catch "
                   L"Exception] [RegID = %d] [cause = %d] [Time = %ls]",
                   info.RegID, cause, ErrorFileTimeKey().c_str()),
               true);
        return 0;
    }
    LogPrint(L"\n[Update Reg Vehicle][%ls] PlateNo: %ls Remove!", LocalTimeText(platform::NowLocal()).c_str(),
             info.RegPlateID.c_str());
    return 1;
}

int RegInfoBinaryFileAccess::SetRegPlateDataInvalidToFile_ByRegID(const tagRegistered_Info_inner& info) {
    Guard g(m_Lock);
    if (info.RegID < 0 || info.RegID >= kSlotCount) return 0;
    // Tested here as well because the inner method returns 0 for a closed file without a report.
    if (!m_bOpen) {
        Report(platform::FormatW(L"[SetRegPlateDataInvalidToFile_ByRegID] [File Not Open] [Time = %ls]",
                                 ErrorFileTimeKey().c_str()),
               false);
        return 0;
    }
    return SetRegPlateDataInvalidToFile_00_ByRegID(info);
}

int RegInfoBinaryFileAccess::InvalidAllDataInBFile() {
    Guard g(m_Lock);
    if (!m_bOpen) return 0;
    // One block of 4096 empty records (1,277,952 bytes) is reused for the whole file, which takes
    // a few large writes instead of one for each slot.
    std::vector<uint8_t> chunk(static_cast<size_t>(kRecordSize) * 4096, 0);
    uint8_t header[kHeaderSize];
    MakeHeader(header);
    bool ok = platform::WriteFullyAt(m_fd, header, sizeof header, 0);
    for (int slot = 0; ok && slot < kSlotCount; slot += 4096) {
        // The last block is usually shorter. With 100,000 slots, 24 full blocks cover 98,304 and
        // the final one writes 1,696; a full block there would make the file longer than its
        // layout.
        const int n = std::min(4096, kSlotCount - slot);
        ok = platform::WriteFullyAt(m_fd, chunk.data(), static_cast<size_t>(n) * kRecordSize,
                                    kHeaderSize + static_cast<off_t>(slot) * kRecordSize);
    }
    if (!ok) {
        const int cause = errno;
        Report(platform::FormatW(
                   L"[RegInfoBinaryFileAccess] [InvalidAllDataInBFile] [Write File Catch Exception] [cause = "
                   L"%d] [Time = %ls]",
                   cause, ErrorFileTimeKey().c_str()),
               true);
        return 0;
    }
    return 1;
}

// Reads one slot with the record size of the given version, which sets both the length and the
// offset. The result says whether the read worked, not whether a vehicle is there: a free slot
// also returns 1, with ValidReg 0. The caller holds the lock.
int RegInfoBinaryFileAccess::GetRegPlateDataFromFile_00_ByRegID(int fd, int slot,
                                                                tagRegistered_Info_inner& out, int version) {
    if (slot < 0 || slot >= kSlotCount) return 0;
    const int recordSize = version >= kCurrentVersion ? kRecordSize : kRecordSizeBefore531;
    uint8_t record[kRecordSize];
    if (!platform::ReadPaddedAt(fd, record, static_cast<size_t>(recordSize),
                                kHeaderSize + static_cast<off_t>(slot) * recordSize)) {
        const int cause = errno;
        Report(platform::FormatW(
                   L"[RegInfoBinaryFileAccess] [GetRegPlateDataFromFile_00_ByRegID] [Read File Catch "
                   L"Exception] [RegID = %d] [FieldIdx = %d] [cause = %d] [Time = %ls]",
                   slot, 0, cause, ErrorFileTimeKey().c_str()),
               true);
        return 0;
    }
    if (CountIfDamaged(record, recordSize, slot)) {
        // Read as a free slot: its id goes back to the list's free ids and the slot is reused.
        out.ValidReg = 0;
        return 1;
    }
    DecodeRecord(record, recordSize, slot, out);
    return 1;
}

int RegInfoBinaryFileAccess::GetRegPlateDataFromFile_ByRegID(int slot, tagRegistered_Info_inner& out) {
    Guard g(m_Lock);
    if (slot < 0 || slot >= kSlotCount) return 0;
    if (!m_bOpen) {
        Report(platform::FormatW(L"[GetRegPlateDataFromFile_ByRegID] [File Not Open] [Time = %ls]",
                                 ErrorFileTimeKey().c_str()),
               false);
        return 0;
    }
    // The version can be fixed because OpenRegInfoFile does not open a file in an older layout, so
    // an open file has 312-byte slots.
    return GetRegPlateDataFromFile_00_ByRegID(m_fd, slot, out, kCurrentVersion);
}

// Writes at the current position of fd, unlike the slot operations, which pass an offset. The
// caller must have placed fd at the start of the file.
bool RegInfoBinaryFileAccess::WriteRegInfoFileHeader(int fd) {
    uint8_t header[kHeaderSize];
    MakeHeader(header);
    return platform::WriteFully(fd, header, sizeof header);
}

// Writes 312 zero bytes, one free slot, at the current position of fd. After
// WriteRegInfoFileHeader, repeated calls lay down the slots in order.
bool RegInfoBinaryFileAccess::WriteEmptyRegInfoRecord(int fd) {
    const uint8_t record[kRecordSize] = {};
    return platform::WriteFully(fd, record, sizeof record);
}

}  // namespace lanekeeper
