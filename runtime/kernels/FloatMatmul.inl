// c = alpha * a b on register tiles of Tiles::rows rows by Tiles::columns columns, for
// the kernel files to include with VELMIO_TARGET defined. Tiles gives
// tile<Rows, Full>(k, a, lda, b, ldb, alpha, c, ldc, columns, add): c's tile = alpha times
// the k-long product of a's Rows rows and b's columns (all of them when Full, else the
// first `columns`), added to what c holds when `add`.
//
// k runs in chunks, so that a chunk of b's column panel stays in the first-level cache
// while every row tile of a passes over it; the later chunks add to c.
template <class Tiles, int Rows>
VELMIO_TARGET void floatRowTile(std::int64_t k, const float* a, std::int64_t lda, const float* b, std::int64_t ldb,
    float alpha, float* c, std::int64_t ldc, std::int64_t columns, bool add)
{
    if (columns == Tiles::columns)
        Tiles::template tile<Rows, true>(k, a, lda, b, ldb, alpha, c, ldc, columns, add);
    else
        Tiles::template tile<Rows, false>(k, a, lda, b, ldb, alpha, c, ldc, columns, add);
}

template <class Tiles, int... Rows>
VELMIO_TARGET void floatRowTiles(std::int64_t rows, std::int64_t k, const float* a, std::int64_t lda, const float* b,
    std::int64_t ldb, float alpha, float* c, std::int64_t ldc, std::int64_t columns, bool add)
{
    using Tile = void (*)(std::int64_t, const float*, std::int64_t, const float*, std::int64_t, float, float*,
        std::int64_t, std::int64_t, bool);
    constexpr Tile tiles[] = {floatRowTile<Tiles, Rows>...};
    tiles[rows - 1](k, a, lda, b, ldb, alpha, c, ldc, columns, add);
}

template <class Tiles>
VELMIO_TARGET void floatMatmulOn(std::int64_t m, std::int64_t n, std::int64_t k, float alpha, const float* a,
    std::int64_t lda, const float* b, std::int64_t ldb, float* c, std::int64_t ldc)
{
    constexpr std::int64_t depth = 256;
    static_assert(Tiles::rows == 6);
    for (std::int64_t t = 0; t < k; t += depth) {
        std::int64_t chunk = std::min(depth, k - t);
        for (std::int64_t j = 0; j < n; j += Tiles::columns) {
            std::int64_t columns = std::min<std::int64_t>(Tiles::columns, n - j);
            for (std::int64_t i = 0; i < m; i += Tiles::rows)
                floatRowTiles<Tiles, 1, 2, 3, 4, 5, 6>(std::min<std::int64_t>(Tiles::rows, m - i), chunk,
                    a + i * lda + t, lda, b + t * ldb + j, ldb, alpha, c + i * ldc + j, ldc, columns, t > 0);
        }
    }
}
