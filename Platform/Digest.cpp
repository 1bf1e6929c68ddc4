/*
 * Takes one OpenSSL context through its fixed order: the constructor starts it, add feeds it any
 * number of times and hexadecimal finishes it. A failing call ends the process through qFatal, so
 * no wrong digest is returned.
 */
#include "Digest.h"

#include <QtGlobal>

#include <openssl/evp.h>

void Digest::ContextDeleter::operator()(evp_md_ctx_st* context) const
{
    EVP_MD_CTX_free(context);
}

Digest::Digest(Algorithm algorithm)
    : context_(EVP_MD_CTX_new())
{
    const EVP_MD* type = algorithm == Algorithm::sha256 ? EVP_sha256() : EVP_sha1();
    // Only memory exhaustion makes these fail; there is no sound way on from there.
    if (!context_ || EVP_DigestInit_ex(context_.get(), type, nullptr) != 1)
        qFatal("Couldn't start a SHA digest");
}

Digest::~Digest() = default;

void Digest::add(const void* bytes, std::size_t size)
{
    if (EVP_DigestUpdate(context_.get(), bytes, size) != 1)
        qFatal("Couldn't add to a SHA digest");
}

QString Digest::hexadecimal()
{
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), value, &length) != 1)
        qFatal("Couldn't finish a SHA digest");
    // length is 32 bytes for SHA-256 and 20 for SHA-1, giving 64 or 40 digits.
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(value), length).toHex());
}
