/*
 * Multiplies matrices on the thread pool and builds the dense layer and the table lookup on top.
 * matmul and matmulTransposed both go through product, which reads operands in place where their
 * layout allows, broadcasts the batch axes, and either gives whole matrices to threads or splits
 * each one in parallelSgemm. Linear::forward flattens its leading axes into rows and makes a
 * single parallelSgemm call. Threads write disjoint parts of the output, so no locking is needed
 * around it. Embedding::forward uses no pool and copies table rows.
 */
#include "MatrixOps.h"

#include "Blas.h"
#include "Elementwise.h"
#include "TensorOps.h"

#include <cblas.h>

#include <cstring>

namespace velmio::runtime::ops {

namespace {

// Below this many multiply-adds a product runs on the calling thread alone.
constexpr std::int64_t serialWork = 1 << 16;

// Calls work(begin, end) over fixed blocks of `block` rows covering [0, rows), spread
// over the pool. The block boundaries do not depend on which thread takes which block,
// so a product's rounding is the same on every run.
template <class Work> void forEachBlock(ThreadPool& pool, std::int64_t rows, std::int64_t block, Work&& work)
{
    // Rounds up, so the last block may be short: 100 rows in blocks of 32 make 4 blocks, the last
    // being [96, 100). Zero rows make none.
    std::int64_t blocks = (rows + block - 1) / block;
    pool.runChunks(blocks, 1, [&](std::int64_t first, std::int64_t last) {
        for (std::int64_t index = first; index < last; ++index)
            work(index * block, std::min(rows, (index + 1) * block));
    });
}

// y [n] = W [n, k] · x (+ y when accumulate), one BLAS thread; the pool splits the rows.
void sgemvRows(std::int64_t n, std::int64_t k, const float* w, std::int64_t ldw, const float* x, float* y,
    bool accumulate)
{
    // The OpenBLAS thread count is a process-wide setting, so it is set once, on the first call;
    // concurrent first calls wait for the static initialiser to finish.
    static const bool singleThreaded = [] {
        openblas_set_num_threads(1);
        return true;
    }();
    (void)singleThreaded;
    cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(n), static_cast<int>(k), 1.0f, w, static_cast<int>(ldw),
        x, 1, accumulate ? 1.0f : 0.0f, y, 1);
}

// A float operand whose rows are contiguous is read where it lies, whatever the strides
// between its rows and matrices (a view of a cache with room to grow); any other is copied.
struct MatrixOperand {
    Tensor values;
    std::int64_t rowStride = 0;
};

MatrixOperand matrixOperand(const Tensor& tensor)
{
    // BLAS wants a row stride no smaller than the row width, so a transposed or zero-stride view
    // is copied. A [4, 8] view with row stride 16 is read in place, with 16 as its leading
    // dimension.
    bool inPlace = tensor.defined() && tensor.dtype() == DType::F32 && tensor.rank() >= 2
        && tensor.strides().back() == 1 && tensor.strides()[tensor.strides().size() - 2] >= tensor.dim(-1)
        && reinterpret_cast<std::uintptr_t>(tensor.bytes()) % alignof(float) == 0;
    MatrixOperand operand{inPlace ? tensor : contiguousF32(tensor)};
    // BLAS rejects a leading dimension of 0, hence the minimum of 1. Below rank 2 the stride stays
    // 0, and product fails before using it.
    if (operand.values.rank() >= 2)
        operand.rowStride = std::max<std::int64_t>(1, operand.values.strides()[operand.values.strides().size() - 2]);
    return operand;
}

Tensor product(ThreadPool& pool, const Tensor& a, const Tensor& b, bool transposeB, const char* operation)
{
    const MatrixOperand leftOperand = matrixOperand(a);
    const MatrixOperand rightOperand = matrixOperand(b);
    const Tensor& left = leftOperand.values;
    const Tensor& right = rightOperand.values;
    if (left.rank() < 2 || right.rank() < 2)
        failTensor(std::string(operation) + ": shapes " + shapeText(left.shape()) + " and "
            + shapeText(right.shape()) + " need two axes each");
    std::int64_t m = left.dim(-2);
    std::int64_t k = left.dim(-1);
    // With transposeB the rows of b act as columns: a [2, 8] and b [5, 8] give m = 2, k = 8 and n
    // = 5.
    std::int64_t rightK = transposeB ? right.dim(-1) : right.dim(-2);
    std::int64_t n = transposeB ? right.dim(-2) : right.dim(-1);
    if (k != rightK)
        failTensor(std::string(operation) + ": inner widths of " + shapeText(left.shape()) + " and "
            + shapeText(right.shape()) + " differ");
    Shape leftBatch(left.shape().begin(), left.shape().end() - 2);
    Shape rightBatch(right.shape().begin(), right.shape().end() - 2);
    Shape batch = broadcastShape(leftBatch, rightBatch, operation);
    Shape shape = batch;
    shape.push_back(m);
    shape.push_back(n);
    Tensor out = Tensor::empty(DType::F32, shape);
    std::int64_t batches = elementCount(batch);
    // Element offset of each batch's matrix in an operand, under broadcasting.
    auto offsets = [&](const Tensor& operand) {
        std::vector<std::int64_t> result(static_cast<std::size_t>(batches));
        std::size_t own = operand.shape().size() - 2;
        std::size_t lead = batch.size() - own;
        for (std::int64_t index = 0; index < batches; ++index) {
            // Unravels the flat batch index, last axis first. For batch [2, 3] and an operand [3,
            // k, n], lead is 1 and index 4 splits into coordinates 1 and 1; the outer one is
            // skipped because the operand lacks that axis, so the offset is one step of its first
            // stride.
            std::int64_t rest = index;
            std::int64_t offset = 0;
            for (std::size_t axis = batch.size(); axis-- > 0;) {
                std::int64_t coordinate = rest % batch[axis];
                rest /= batch[axis];
                if (axis >= lead && operand.shape()[axis - lead] != 1)
                    offset += coordinate * operand.strides()[axis - lead];
            }
            result[static_cast<std::size_t>(index)] = offset;
        }
        return result;
    };
    std::vector<std::int64_t> leftOffsets = offsets(left);
    std::vector<std::int64_t> rightOffsets = offsets(right);
    const float* x = left.data<float>();
    const float* y = right.data<float>();
    float* z = out.data<float>();
    std::int64_t lda = leftOperand.rowStride, ldb = rightOperand.rowStride;
    // With k = 0 every entry is an empty sum, so the result is zeros rather than the unfilled out.
    if (k == 0 || m == 0 || n == 0)
        return Tensor::zeros(DType::F32, shape);
    // The tasks call sgemm directly, so they do not enter the pool again from inside it. With
    // fewer matrices than threads, the loop further down takes them in turn and splits each one
    // instead.
    if (batches >= pool.threadCount() && batches > 1) {  // one matrix per thread at a time
        pool.runChunks(batches, 1, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t index = begin; index < end; ++index) {
                auto i = static_cast<std::size_t>(index);
                sgemm(false, transposeB, m, n, k, 1.0f, x + leftOffsets[i], lda, y + rightOffsets[i], ldb, 0.0f,
                    z + index * m * n, n);
            }
        });
        return out;
    }
    for (std::int64_t index = 0; index < batches; ++index) {
        auto i = static_cast<std::size_t>(index);
        parallelSgemm(pool, transposeB, m, n, k, x + leftOffsets[i], lda, y + rightOffsets[i], ldb,
            z + index * m * n, n);
    }
    return out;
}

}

void parallelSgemm(ThreadPool& pool, bool transposeB, std::int64_t m, std::int64_t n, std::int64_t k,
    const float* a, std::int64_t lda, const float* b, std::int64_t ldb, float* c, std::int64_t ldc, bool accumulate)
{
    if (m == 0 || n == 0)
        return;
    float beta = accumulate ? 1.0f : 0.0f;
    // An empty sum adds nothing, so C is kept when accumulating and cleared otherwise. Clearing
    // goes row by row because ldc may exceed n, and the gap between rows is not ours to write.
    if (k == 0) {
        if (!accumulate)
            for (std::int64_t row = 0; row < m; ++row)
                std::memset(c + row * ldc, 0, static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    int threads = pool.threadCount();
    if (m == 1 && transposeB) {  // a row against a weight matrix: matrix-vector products
        // Aims at about four blocks per thread, rounded up to a multiple of 16. For n = 1000 and 4
        // threads, 1000 / 16 = 62 becomes 64, which makes 16 blocks. Each block covers rows of b
        // and the matching entries of c.
        std::int64_t chunk = threads == 1 ? n : std::max<std::int64_t>(16, (n / (threads * 4) + 15) / 16 * 16);
        forEachBlock(pool, n, chunk, [&](std::int64_t begin, std::int64_t end) {
            sgemvRows(end - begin, k, b + begin * ldb, ldb, a, c + begin, accumulate);
        });
        return;
    }
    if (threads == 1 || m * n * k < serialWork) {
        sgemm(false, transposeB, m, n, k, 1.0f, a, lda, b, ldb, beta, c, ldc);
        return;
    }
    // Split the operand that is read less: each thread reads all of the other one.
    if (n < m) {
        // About two blocks per thread, but at least 4 rows each: m = 1000 on 4 threads gives 8
        // blocks of 125. Both a and c advance by whole rows, while b is shared.
        std::int64_t chunk = std::max<std::int64_t>(4, m / (threads * 2));
        forEachBlock(pool, m, chunk, [&](std::int64_t begin, std::int64_t end) {
            sgemm(false, transposeB, end - begin, n, k, 1.0f, a + begin * lda, lda, b, ldb, beta, c + begin * ldc, ldc);
        });
        return;
    }
    std::int64_t chunk = std::max<std::int64_t>(16, (n / (threads * 2) + 15) / 16 * 16);
    forEachBlock(pool, n, chunk, [&](std::int64_t begin, std::int64_t end) {
        // A block of result columns is a run of rows in b when b is transposed, and a run of
        // columns otherwise, so the start moves by ldb or by 1 per column. The leading dimensions
        // stay those of the full matrices.
        const float* block = transposeB ? b + begin * ldb : b + begin;
        sgemm(false, transposeB, m, end - begin, k, 1.0f, a, lda, block, ldb, beta, c + begin, ldc);
    });
}

Tensor matmul(ThreadPool& pool, const Tensor& a, const Tensor& b)
{
    return product(pool, a, b, false, "matmul");
}

Tensor matmulTransposed(ThreadPool& pool, const Tensor& a, const Tensor& b)
{
    return product(pool, a, b, true, "matmul");
}

// Converting here leaves the weight as packed rows, which lets forward pass the input width as its
// leading dimension. The bias needs one entry per weight row.
Linear::Linear(Tensor weight, std::optional<Tensor> bias)
    : weight_(contiguousF32(weight))
    , bias_(bias ? std::optional<Tensor>(contiguousF32(*bias)) : std::nullopt)
{
    if (weight_.rank() != 2)
        failTensor("linear: weight of shape " + shapeText(weight_.shape()) + " is not a matrix");
    if (bias_ && (bias_->rank() != 1 || bias_->dim(0) != weight_.dim(0)))
        failTensor("linear: bias of shape " + shapeText(bias_->shape()) + " does not fit weight "
            + shapeText(weight_.shape()));
}

Tensor Linear::forward(ThreadPool& pool, const Tensor& x) const
{
    const Tensor input = contiguousF32(x);
    if (input.rank() < 1 || input.dim(-1) != inFeatures())
        failTensor("linear: input of shape " + shapeText(input.shape()) + " does not fit weight "
            + shapeText(weight_.shape()));
    std::int64_t in = inFeatures();
    std::int64_t out = outFeatures();
    std::int64_t rows = in == 0 ? 0 : input.size() / in;
    Shape shape = input.shape();
    shape.back() = out;
    Tensor result = Tensor::empty(DType::F32, shape);
    float* y = result.data<float>();
    // The bias is copied into each output row first, and the product is then added to it through
    // accumulate. Without a bias, accumulate is false and the product overwrites y. An input [2,
    // 5, 8] with in = 8 is handled as 10 rows.
    if (bias_) {
        const float* b = bias_->data<float>();
        for (std::int64_t row = 0; row < rows; ++row)
            std::memcpy(y + row * out, b, static_cast<std::size_t>(out) * sizeof(float));
    }
    parallelSgemm(pool, true, rows, out, in, input.data<float>(), in, weight_.data<float>(), in, y, out,
        bias_.has_value());
    return result;
}

Embedding::Embedding(Tensor table)
    : table_(contiguousF32(table))
{
    if (table_.rank() != 2)
        failTensor("embedding: table of shape " + shapeText(table_.shape()) + " is not a matrix");
}

Tensor Embedding::forward(const Tensor& ids) const
{
    if (ids.dtype() != DType::I64)
        failTensor("embedding: ids must be 64-bit integers");
    const Tensor source = toDType(ids, DType::I64);
    Shape shape = source.shape();
    shape.push_back(width());
    Tensor out = Tensor::empty(DType::F32, shape);
    const auto* index = source.data<std::int64_t>();
    const float* table = table_.data<float>();
    float* y = out.data<float>();
    for (std::int64_t i = 0, count = source.size(); i < count; ++i) {
        // The check comes before the copy, so a bad id is not used as an offset. The local count
        // is the number of ids; this->count() is the number of table rows. With width 4, id 3
        // copies floats 12 to 15.
        if (index[i] < 0 || index[i] >= this->count())
            failTensor("embedding: id " + std::to_string(index[i]) + " outside the table of "
                + std::to_string(this->count()) + " rows");
        std::memcpy(y + i * width(), table + index[i] * width(), static_cast<std::size_t>(width()) * sizeof(float));
    }
    return out;
}

}
