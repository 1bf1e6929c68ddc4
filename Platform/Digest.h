#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <memory>

struct evp_md_ctx_st;

// SHA-256 and SHA-1 over OpenSSL's EVP digests, which use the processor's SHA instructions
// where it has them.
class Digest {
public:
    enum class Algorithm { sha256, sha1 };

    explicit Digest(Algorithm algorithm);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    void add(const void* bytes, std::size_t size);
    void add(const QByteArray& bytes) { add(bytes.constData(), static_cast<std::size_t>(bytes.size())); }

    // Lower-case hexadecimal digest of everything added. Ends the digest: call it once.
    [[nodiscard]] QString hexadecimal();

private:
    struct ContextDeleter {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};
