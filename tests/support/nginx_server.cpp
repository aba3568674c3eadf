#include "support/nginx_server.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "support/files.h"

namespace {

constexpr unsigned kPort = 8080;

std::string Config(const std::string& prefix, const std::string& address, const std::string& directory,
                   const NginxSetup& setup) {
    const bool tls = !setup.tlsCert.empty();
    std::string config = "daemon off;\nmaster_process on;\nworker_processes 1;\nuser root;\n";
    config += "error_log " + prefix + "/error.log info;\npid " + prefix + "/nginx.pid;\n";
    config += "events { worker_connections 64; }\nhttp {\n";
    config += "  log_format requests '$request $status $connection $server_protocol $http_range';\n";
    config += "  access_log " + prefix + "/access.log requests;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        config += std::string("  ") + kind + "_temp_path " + prefix + "/" + kind + ";\n";
    }
    config += "  server {\n    listen " + address + ":" + std::to_string(kPort) + (tls ? " ssl http2" : "") + ";\n";
    if (tls) {
        config += "    ssl_certificate " + setup.tlsCert + ";\n    ssl_certificate_key " + setup.tlsKey + ";\n";
    }
    config += "    root " + directory + ";\n" + setup.directives + "\n  }\n}\n";
    return config;
}

}  // namespace

NginxServer::NginxServer(const std::string& address, const std::string& directory, const NginxSetup& setup)
    : address_(address), prefix_(directory + ".nginx"), tls_(!setup.tlsCert.empty()) {
    std::filesystem::create_directories(prefix_);
    WriteFileText(prefix_ + "/nginx.conf", Config(prefix_, address, directory, setup));
    Start({"/usr/sbin/nginx", "-p", prefix_, "-c", prefix_ + "/nginx.conf", "-e", prefix_ + "/error.log"},
          {"nginx", false, address, [] { return kPort; }}, prefix_ + "/output.log");
}

std::string NginxServer::Url(const std::string& path) const {
    return std::string(tls_ ? "https://" : "http://") + address_ + ":" + std::to_string(kPort) + path;
}

void NginxServer::KillWorker() const {
    const std::string master = ReadFileText(prefix_ + "/nginx.pid");
    if (master.empty()) {
        return;
    }
    for (const ProcessEntry& process : ListProcesses()) {
        if (process.parent == static_cast<pid_t>(std::stol(master))) {
            kill(process.pid, SIGKILL);
        }
    }
}

std::string NginxServer::AccessLog() const { return ReadFileText(prefix_ + "/access.log"); }
