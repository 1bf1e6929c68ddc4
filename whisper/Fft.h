#pragma once

#include <complex>
#include <vector>

namespace whisper {

// The discrete Fourier transform of one fixed length, any length, by mixed-radix
// decimation in time over the length's prime factors, in double precision. Written here
// because Debian's FFT libraries are either GPL (FFTW) or single precision only (kissfft).
// Thread-safe.
class Fft {
public:
    explicit Fft(int length);

    [[nodiscard]] int length() const { return length_; }
    // out[k] = sum over j of in[j] * exp(-2 pi i j k / length); both hold `length` values.
    void transform(const std::complex<double>* in, std::complex<double>* out) const;

private:
    // `twisted` holds room for the largest factor.
    void step(const std::complex<double>* in, std::complex<double>* out, int n, int stride, std::size_t factor,
        std::complex<double>* twisted) const;

    int length_;
    std::vector<int> factors_; // smallest first
    std::vector<std::complex<double>> twiddles_; // exp(-2 pi i k / length)
};

}
