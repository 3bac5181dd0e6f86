/*
 * Produces key and certificate files for TLS tests by running shell commands inside one private
 * folder. Call make_ca() first: make_server() finds the authority's certificate and key by the
 * name given there. The returned paths are valid only while the TestCertificates object lives,
 * because its destructor deletes the folder.
 */
#pragma once

// Throw-away certificate authorities and localhost server certificates, made
// with the `openssl` tool in a fresh temporary folder that is removed again.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace roost::test {

struct ServerCertificate {
    std::filesystem::path certificate; // the leaf followed by nothing else
    std::filesystem::path key;
};

class TestCertificates {
public:
    TestCertificates() {
        std::filesystem::path base = std::filesystem::temp_directory_path() / "roost-certs-XXXXXX";
        // mkdtemp() replaces the six X characters in place, so it needs a writable string, which
        // afterwards holds the real folder name.
        std::string pattern = base.string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_folder = pattern;
    }

    ~TestCertificates() {
        // The overload with an error code does not report failures by throwing, which a destructor
        // must not do.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    TestCertificates(TestCertificates const&) = delete;
    TestCertificates& operator=(TestCertificates const&) = delete;

    // A self-signed CA named `name`; returns its certificate file.
    std::filesystem::path make_ca(std::string const& name) {
        // The name alone decides the files, so a CA and a server certificate in one folder need
        // different names or the later one overwrites the earlier.
        auto cert = file(name + ".pem");
        auto key = file(name + ".key");
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2"
            " -subj '/CN=Roost test " +
            name +
            "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign" +
            " -keyout " + quote(key) + " -out " + quote(cert));
        return cert;
    }

    // A certificate for localhost and 127.0.0.1, signed by the CA `ca_name`.
    ServerCertificate make_server(std::string const& name, std::string const& ca_name) {
        auto cert = file(name + ".pem");
        auto key = file(name + ".key");
        auto csr = file(name + ".csr");
        auto ext = file(name + ".ext");
        {
            // The inner block closes the stream, which puts the extensions on disk before openssl
            // reads them.
            std::ofstream out(ext);
            out << "basicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\n"
                   "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
        }
        run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
            "-keyout " +
            quote(key) + " -out " + quote(csr));
        // The serial is raised before use, so the first certificate gets 1001 and no two from this
        // object share a number.
        run("openssl x509 -req -days 2 -in " + quote(csr) + " -CA " + quote(file(ca_name + ".pem")) +
            " -CAkey " + quote(file(ca_name + ".key")) + " -set_serial " + std::to_string(++m_serial) +
            " -extfile " + quote(ext) + " -out " + quote(cert));
        return {cert, key};
    }

    // Only builds the path; the file need not exist.
    std::filesystem::path file(std::string const& name) const { return m_folder / name; }

    // Several PEM files concatenated into one bundle.
    std::filesystem::path bundle(std::string const& name,
                                 std::initializer_list<std::filesystem::path> parts) {
        // Takes the full file name, unlike make_ca() and make_server(), which add the extension
        // themselves.
        auto path = file(name);
        std::ofstream out(path, std::ios::binary);
        for (auto const& part : parts) {
            std::ifstream in(part, std::ios::binary);
            out << in.rdbuf();
        }
        return path;
    }

private:
    // Quoting keeps a path with spaces together as one shell argument.
    static std::string quote(std::filesystem::path const& path) { return "'" + path.string() + "'"; }

    void run(std::string const& command) {
        // Each command overwrites the log, so after a failure it holds the output of the command
        // that failed.
        std::string full = command + " >" + quote(file("openssl.log")) + " 2>&1";
        if (std::system(full.c_str()) != 0)
            throw std::runtime_error("openssl failed: " + command);
    }

    std::filesystem::path m_folder;
    int m_serial = 1000;
};

} // namespace roost::test
