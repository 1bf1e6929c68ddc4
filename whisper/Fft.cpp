/*
 * Splits the length into primes once, tabulates the roots of unity for the whole length, then
 * transforms by recursing over those primes. Each level reads the same table with a scaled index.
 * A call's changing data stays in its own scratch buffer and the caller's output.
 */
#include "Fft.h"

#include <cmath>
#include <numbers>

namespace whisper {

Fft::Fft(int length)
    : length_(length)
{
    // When factor squared exceeds rest, rest is prime and is taken whole: 400 gives 2, 2, 2, 2, 5,
    // 5.
    for (int rest = length, factor = 2; rest > 1;) {
        if (factor * factor > rest)
            factor = rest;
        if (rest % factor == 0) {
            factors_.push_back(factor);
            rest /= factor;
        } else {
            ++factor;
        }
    }
    twiddles_.resize(std::size_t(length));
    for (int k = 0; k < length; ++k)
        twiddles_[std::size_t(k)] = std::polar(1.0, -2.0 * std::numbers::pi * k / length);
}

void Fft::transform(const std::complex<double>* in, std::complex<double>* out) const
{
    std::vector<std::complex<double>> scratch(std::size_t(factors_.empty() ? 1 : factors_.back()));
    step(in, out, length_, 1, 0, scratch.data());
}

// The transform of the n values in[0], in[stride], ... into out[0..n): the p sub-transforms of
// every p-th value first, then p-point butterflies with their twiddles.
void Fft::step(const std::complex<double>* in, std::complex<double>* out, int n, int stride, std::size_t factor,
    std::complex<double>* twisted) const
{
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    const int p = factors_[factor];
    const int m = n / p;
    for (int r = 0; r < p; ++r)
        step(in + std::ptrdiff_t(r) * stride, out + std::ptrdiff_t(r) * m, m, stride * p, factor + 1, twisted);
    for (int k = 0; k < m; ++k) {
        // n * stride equals length_ at every level, hence the scaled index. The copy is needed
        // because the sums below overwrite the values they read from out.
        for (int r = 0; r < p; ++r)
            twisted[r] = out[r * m + k] * twiddles_[std::size_t((long(r) * k * stride) % length_)];
        for (int q = 0; q < p; ++q) {
            std::complex<double> sum = 0;
            for (int r = 0; r < p; ++r)
                sum += twisted[r] * twiddles_[std::size_t((long(r) * q * m * stride) % length_)];
            out[k + q * m] = sum;
        }
    }
}

}
