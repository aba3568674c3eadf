#include "transfer/http_download.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "common/progress.h"
#include "package/signature.h"
#include "platform/sys_fs.h"
#include "platform/sys_log.h"
#include "platform/sys_path.h"
#include "platform/sys_process.h"
#include "platform/unique_fd.h"
#include "transfer/download_limit.h"

static constexpr char LOG_MODULE[] = "update";

namespace {

constexpr char kPackageFile[] = "/tmp/Program.bin";
constexpr size_t kUrlLen = 256;

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// What identifies the file a reply carries (its validators), taken from the headers of the
// reply that brings the body (the last one after redirections).
struct Validators {
    std::string etag;
    std::string lastModified;
    // For If-Range: a strong entity tag, else the modification date; empty without either
    // (a weak tag cannot name the bytes of a range).
    std::string ForIfRange() const {
        return !etag.empty() && !etag.starts_with("W/") ? etag : lastModified;
    }
};

bool HeaderIs(std::string_view line, std::string_view name) {
    if (line.size() <= name.size() || line[name.size()] != ':') {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) {
            return false;
        }
    }
    return true;
}

// The value of a header line: blanks around it and the line end cut; empty when it holds a
// control character (it is sent back in a header of our own).
std::string HeaderValue(std::string_view line, size_t nameLength) {
    std::string_view value = line.substr(nameLength + 1);
    const size_t first = value.find_first_not_of(" \t");
    const size_t last = value.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
        return {};
    }
    value = value.substr(first, last - first + 1);
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7F) {
            return {};
        }
    }
    return std::string(value);
}

// libcurl header callback: every header line of every reply; a status line starts a reply.
size_t TakeValidators(char* data, size_t size, size_t count, void* user) {
    Validators* validators = static_cast<Validators*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        *validators = Validators{};
    } else if (HeaderIs(line, "etag")) {
        validators->etag = HeaderValue(line, 4);
    } else if (HeaderIs(line, "last-modified")) {
        validators->lastModified = HeaderValue(line, 13);
    }
    return size * count;
}

// One request's figures, as libcurl reports them after curl_easy_perform.
struct RequestFigures {
    long httpStatus = 0;
    curl_off_t expected = -1;  // -1: no length announced
    curl_off_t received = 0;
};

RequestFigures TakeFigures(CURL* handle) {
    RequestFigures figures;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &figures.httpStatus);
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &figures.expected);
    curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &figures.received);
    return figures;
}

// A request that brought something and not all it announced is resumed at once: one that
// stalled, and one whose connection broke in the middle of the body (a killed worker, a
// reset, a server reloaded during a rollout).
bool ResumeAfter(CURLcode result, const RequestFigures& figures) {
    const bool broken = result == CURLE_OPERATION_TIMEDOUT || result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR;
    const uint64_t expected = figures.expected > 0 ? static_cast<uint64_t>(figures.expected) : 0;
    return broken && figures.received > 0 && expected != static_cast<uint64_t>(figures.received);
}

// A resumed request answered with the whole file (200: the server or a cache in front of it
// ignores ranges, or the file changed): libcurl refuses it before writing any of it, and the
// download starts over from byte 0 with that file. A few times at most: a server that does
// this on every resume would never end.
bool StartsOver(CURLcode result, const RequestFigures& figures, curl_off_t resumeFrom) {
    return resumeFrom > 0 && result == CURLE_RANGE_ERROR && figures.httpStatus == 200;
}
constexpr int kStartsOver = 3;

// Whether this run's download was put together from more than one request.
bool g_resumed = false;

void SetStat(uint32_t status) {
    XFER_AccessDownloadStat([status](DOWNLOAD_STAT_S& record) { record.uiStat = status; });
}

// A private CA the device trusts beside its CA store (a server of the fleet's owner).
constexpr char kPrivateCaFile[] = "/etc/update/ca.pem";

// libcurl has loaded the device's CA store into the context; the private CA joins it.
CURLcode AddPrivateCa(CURL* handle, void* sslContext, void* data) {
    (void)handle;
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    if (store == nullptr || X509_STORE_load_file(store, static_cast<const char*>(data)) != 1) {
        LOG_BOTH("private CA file %s cannot be read\n", static_cast<const char*>(data));
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

// The server is verified with libcurl's defaults (peer and host name), never switched off.
// Only HTTP and HTTPS are spoken, for the first request and for every redirection: a
// file:// URL or a redirection to ftp:// fails like any other transfer. An https:// URL
// stays https: a redirection to plain http fails the same way.
void SetTrust(CURL* handle, const char* url) {
    const std::string_view scheme = std::string_view(url).substr(0, 8);
    const bool secure = scheme.size() == 8 && std::equal(scheme.begin(), scheme.end(), "https://", [](char a, char b) {
                            return std::tolower(static_cast<unsigned char>(a)) == b;
                        });
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    static std::string privateCa;
    privateCa = SYS_Path(kPrivateCaFile);
    struct stat info {};
    if (SYS_Stat(privateCa, &info) != 0) {
        return;
    }
    if (curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, AddPrivateCa) == CURLE_OK) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, privateCa.data());
    } else {
        // A TLS library without that hook: the private CA alone.
        curl_easy_setopt(handle, CURLOPT_CAINFO, privateCa.c_str());
    }
}

void SetOptions(CURL* handle, const char* url, FILE* file) {
    static char kProgressData[] = "*";
    curl_easy_setopt(handle, CURLOPT_URL, url);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, UPDATE_CurlWrite);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(XFER_StallSeconds()));
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, UPDATE_CurlProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, kProgressData);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, DOWNLOAD_MAX_REDIRECTS);
    SetTrust(handle, url);
    XFER_LimitDownload(handle);
}

// The download's file, made anew and root's alone: nothing of an earlier run survives, and
// what another user put at the name is never written (a FIFO there refuses the download).
// Unbuffered, so every chunk goes straight to it.
UniqueFile OpenDownloadFile(const std::string& localFile) {
    std::string why;
    UniqueFd fd = SYS_CreateScratch(SYS_Path(localFile).c_str(), O_RDWR, 0600, &why);
    if (!fd && errno == EEXIST) {
        LOG_BOTH("cannot make %s: %s\n", SYS_Path(localFile).c_str(), SYS_LogText(why).c_str());
    }
    UniqueFile file = SYS_StreamOf(std::move(fd), "w+b");
    if (file) {
        std::setvbuf(file.get(), nullptr, _IONBF, 0);
    }
    return file;
}

// The If-Range header that names the file of the reply just received (see Validators).
void NameTheFile(CURL* handle, const Validators& validators, HeaderList* ifRange) {
    ifRange->reset(validators.ForIfRange().empty()
                       ? nullptr
                       : curl_slist_append(nullptr, ("If-Range: " + validators.ForIfRange()).c_str()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, ifRange->get());
}

// The outcome of the requests of one download.
struct TransferOutcome {
    CURLcode result = CURLE_OK;
    RequestFigures last;      // the last request's figures
    bool lastResumed = false;  // the last request asked for a range
    curl_off_t total = 0;      // the bytes the file holds
};

// The requests of one download: the first, then a resumed one after each break that may be
// resumed. The file stays open, so each resumed request appends where the last one stopped.
// libcurl itself refuses a resumed request answered with 200 or with a Content-Range that
// does not start at the offset (CURLE_RANGE_ERROR) before writing any of it: a 200 starts
// the download over, a wrong offset fails it. A resumed request names the first reply's file
// (If-Range), so a server whose file changed meanwhile answers with the whole new file, never
// a range of it to splice onto the old one; and it goes over a connection of its own (over
// HTTP/2 the stalled one would be reused and bring nothing).
TransferOutcome Transfer(CURL* handle, FILE* file) {
    Validators validators;
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, TakeValidators);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &validators);
    TransferOutcome outcome;
    HeaderList ifRange(nullptr, curl_slist_free_all);
    int startsOver = 0;
    for (;;) {
        outcome.lastResumed = outcome.total > 0;
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, outcome.lastResumed ? 1L : 0L);
        outcome.result = curl_easy_perform(handle);
        outcome.last = TakeFigures(handle);
        if (outcome.result != CURLE_OK || outcome.last.httpStatus != 200) {
            LOG_BOTH("Http breakpoint transmission fails. err is %d/%ld\n", static_cast<int>(outcome.result),
                     outcome.last.httpStatus);
        }
        if (StartsOver(outcome.result, outcome.last, outcome.total) && startsOver < kStartsOver) {
            ++startsOver;
            LOG_BOTH("the resumed request got the whole file: the download starts over\n");
            std::rewind(file);
            if (SYS_Truncate(fileno(file), 0) != 0) {
                return outcome;
            }
            outcome.total = 0;
            g_resumed = false;
            NameTheFile(handle, validators, &ifRange);
            curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, curl_off_t{0});
            continue;
        }
        if (outcome.total == 0) {
            NameTheFile(handle, validators, &ifRange);
        } else if (outcome.last.received > 0) {
            g_resumed = true;  // appended to the bytes before it
        }
        outcome.total += outcome.last.received;
        curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, outcome.total);
        if (!ResumeAfter(outcome.result, outcome.last)) {
            return outcome;
        }
    }
}

// The status of a download whose transfer ended well, as the status file tells it. Only
// the package is ever data: a reply of another status than the request asked for (200, or
// 206 for a resumed one) is a failed download whatever its body, and nothing of it is kept.
// The size rule judges the whole file.
int Conclude(const TransferOutcome& outcome, const std::string& package) {
    const long wanted = outcome.lastResumed ? 206 : 200;
    const bool wrongStatus = outcome.last.httpStatus != wanted;
    if (wrongStatus) {
        LOG_BOTH("HTTP status %ld (not %ld): the reply is no package\n", outcome.last.httpStatus, wanted);
    }
    if (static_cast<double>(outcome.total) < DOWNLOAD_MIN_SIZE) {
        SetStat(DOWNLOAD_STAT_TOO_SMALL);
        (void)UPDATE_WriteDownloadStat();
        LOG_BOTH("File too small, maybe no file on website.\n");
        (void)SYS_Unlink(package);
        return static_cast<int>(DOWNLOAD_STAT_TOO_SMALL);
    }
    if (wrongStatus) {
        SetStat(DOWNLOAD_STAT_FAILED);
        (void)UPDATE_WriteDownloadStat();
        (void)SYS_Unlink(package);
        (void)SYS_Unlink(SYS_Path("/tmp/download_stat.log"));
        return static_cast<int>(DOWNLOAD_STAT_FAILED);
    }
    SetStat(DOWNLOAD_STAT_RUNNING);
    if (outcome.last.expected < 0) {
        // Without a total the rate stayed 0: a complete download is 100 %, or every later
        // progress value would be folded with 0 and the update would never show 100.
        XFER_AccessDownloadStat([](DOWNLOAD_STAT_S& record) { record.uiDownloadRate = 100; });
        (void)UPDATE_WriteDownloadStat();
    }
    return static_cast<int>(DOWNLOAD_STAT_RUNNING);
}

}  // namespace

unsigned XFER_StallSeconds() { return std::max(1U, DOWNLOAD_STALL_SECONDS / SYS_SimSpeedup()); }

bool XFER_DownloadWasResumed() { return g_resumed; }

int UPDATE_HttpDownload(const char* url) {
    // A request always fetches what it names: whatever lies at the package's name is a
    // leftover of an earlier run (a checked package, a failed run's, an error page), never
    // this run's. Later stages of this update read the package by its path.
    const std::string package = SYS_Path(kPackageFile);
    g_resumed = false;
    struct stat earlier {};
    if (SYS_Lstat(package, &earlier) == 0 && (S_ISREG(earlier.st_mode) || S_ISLNK(earlier.st_mode)) &&
        SYS_Unlink(package) == 0) {
        LOG_ONLY("removed the earlier run's %s\n", package.c_str());
    }
    if (UPDATE_InitDownloadStat() != 0) {
        LOG_BOTH("failed to init download stat\n");
        return -1;
    }
    XFER_AccessDownloadStat([url](DOWNLOAD_STAT_S& record) {
        std::snprintf(record.szUrl, sizeof record.szUrl, "%s", url);
        std::snprintf(record.szLocalFile, sizeof record.szLocalFile, "%s", kPackageFile);
    });
    // From here on every progress value of the run carries the download's share.
    COM_SetDownloadShare(DOWNLOAD_STAT_PREPARED, 0);
    return UPDATE_CurlDownload();
}

int UPDATE_CurlDownload() {
    char url[kUrlLen] = {};
    std::string localFile;
    XFER_AccessDownloadStat([&](DOWNLOAD_STAT_S& record) {
        std::snprintf(url, sizeof url, "%s", record.szUrl);
        localFile = record.szLocalFile;
    });
    UniqueFile file = OpenDownloadFile(localFile);
    if (!file) {
        LOG_BOTH("Fail to open file\n");
        return -1;
    }
    static std::once_flag curlReady;
    std::call_once(curlReady, [] {
        PKG_PrepareCrypto();  // before libcurl sets up its TLS
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
    CurlHandle handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) {
        LOG_BOTH("NULL pointer\n");
        return -1;
    }
    SetOptions(handle.get(), url, file.get());
    const TransferOutcome outcome = Transfer(handle.get(), file.get());
    const CURLcode result = outcome.result;
    if (result != CURLE_OK) {
        XFER_SayDownloadTooLarge(result);
        handle.reset();
        SetStat(DOWNLOAD_STAT_FAILED);
        file.reset();
        (void)UPDATE_WriteDownloadStat();
        (void)FUNC_System("rm -rf " + SYS_ShellPath(kPackageFile) + " " + SYS_ShellPath("/tmp/download_stat.log"));
        LOG_BOTH("Fail to call curl_easy_perform, err:%d\n", static_cast<int>(result));
        return static_cast<int>(DOWNLOAD_STAT_FAILED);
    }
    return Conclude(outcome, SYS_Path(localFile));
}

size_t UPDATE_CurlWrite(char* data, size_t size, size_t count, void* stream) {
    FILE* file = static_cast<FILE*>(stream);
    // A body without a length (or one longer than it said) stops where the device is full.
    const off_t reached = ftello(file);
    if (reached < 0 || !XFER_DownloadFits(static_cast<uint64_t>(reached) + uint64_t{size} * count)) {
        return 0;
    }
    const size_t written = std::fwrite(data, size, count, file);
    std::fflush(file);
    SYS_SleepMs(1);
    return written;
}

int UPDATE_CurlProgress(void* clientData, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                        curl_off_t ulNow) {
    (void)clientData;
    (void)ulTotal;
    (void)ulNow;
    XFER_AccessDownloadStat([&](DOWNLOAD_STAT_S& record) {
        record.uiStat = DOWNLOAD_STAT_RUNNING;
        record.dDlTotal = static_cast<double>(dlTotal);
        record.dDlNow = static_cast<double>(dlNow);
        // No total announced yet: 0 %, the rate is a percentage for its readers.
        const double rate = record.dDlTotal > 0 ? record.dDlNow * 100 / record.dDlTotal : 0;
        record.uiDownloadRate = static_cast<uint32_t>(std::clamp(rate, 0.0, 100.0));
    });
    (void)UPDATE_WriteDownloadStat();
    return 0;
}
