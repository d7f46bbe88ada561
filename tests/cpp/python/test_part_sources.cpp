// What the assemblers and the execution layer do with a Python Part and its lazy image source: reads from
// worker threads with the interpreter lock released, a source dropped on a worker, the core read's
// failures, and swapping the engine part out of a Python Part and back.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "ops/part/part.hpp"
#include "pending_error.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/part/image_source.hpp"
#include "python/ops/part/part.hpp"

namespace test_part_sources {

namespace bind = kelvane::python::bind;
namespace pypart = kelvane::python::ops::part;
using kelvane::ops::part::ImageSource;
using kelvane::ops::part::Part;
using kelvane::test::take_error;

namespace {

using PartSources = kelvane::test::WithPackage;

// A stand-in for a libvips image whose pixel (x, y) is (7 * y + x) mod 256; `failing` makes crop raise,
// `short_reply` makes write_to_memory return one byte too few.
constexpr const char* k_stand_in = R"(
class Image:
    def __init__(self, width, height, failing=False, short_reply=False, top=0, rows=None):
        self.bands, self.width, self.height = 1, width, height
        self.failing, self.short_reply, self.top = failing, short_reply, top
        self.rows = height if rows is None else rows
        self.calls = 0
    def crop(self, left, top, width, height):
        self.calls += 1
        if self.failing:
            raise OSError("unreadable tile")
        return Image(width, self.height, False, self.short_reply, top, height)
    def write_to_memory(self):
        data = bytes((7 * y + x) % 256 for y in range(self.top, self.top + self.rows) for x in range(self.width))
        return data[:-1] if self.short_reply else data
)";

// A small Python image class takes the place of a real image, so the bytes, the failures and the
// number of crops are all known in advance. VipsChunkSource reads it through the interpreter,
// while the tests call it from threads with and without the lock and compare bytes, errors and
// reference counts. The later tests move an engine part out of its Python object and back, and
// check that an attached array is held once. Tests that start workers must release the lock before
// joining them.
bind::Ref stand_in(int width, int height, bool failing = false, bool short_reply = false) {
    // Kept across calls, so the class is compiled once and later images come from the same
    // namespace.
    static bind::Ref ns;
    if (!ns) {
        ns = bind::Ref::steal(PyDict_New());
        PyDict_SetItemString(ns.get(), "__builtins__", PyEval_GetBuiltins());
        bind::Ref done = bind::Ref::steal(PyRun_String(k_stand_in, Py_file_input, ns.get(), ns.get()));
        EXPECT_TRUE(done) << take_error().second;
    }
    // A borrowed reference, kept alive by the namespace dict; it must not be released here.
    PyObject* cls = PyDict_GetItemString(ns.get(), "Image");
    bind::Ref kwargs = bind::Ref::steal(Py_BuildValue("{s:O,s:O}", "failing", failing ? Py_True : Py_False,
                                                      "short_reply", short_reply ? Py_True : Py_False));
    bind::Ref args = bind::Ref::steal(Py_BuildValue("(ii)", width, height));
    return bind::Ref::steal(PyObject_Call(cls, args.get(), kwargs.get()));
}

std::uint8_t pixel(std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>((7 * y + x) % 256); }

// The threshold limits read_all: at 0 even a tiny image is refused, while the default of 256
// leaves room for the images used here.
std::unique_ptr<pypart::VipsChunkSource> lazy(PyObject* image, std::uint64_t threshold_mb = 256) {
    return std::make_unique<pypart::VipsChunkSource>(pypart::VipsChunkSource::from_host(image, threshold_mb));
}

bind::Ref import_attr(const char* module, const char* name) {
    bind::Ref m = bind::Ref::steal(PyImport_ImportModule(module));
    return bind::Ref::steal(PyObject_GetAttrString(m.get(), name));
}

}  // namespace

TEST_F(PartSources, LazyReadsFromWorkerThreadsTakeTheLockPerRead) {
    constexpr std::uint32_t width = 37, height = 64, threads = 8;
    bind::Ref image = stand_in(width, height);
    ASSERT_TRUE(image) << take_error().second;
    Part part;
    part.set_image_source(lazy(image.get()));
    // A plain reference into part, so part has to outlive the workers; they are joined before it
    // goes out of scope.
    const ImageSource& source = *part.image_source();

    // One counter per thread: each worker writes only its own element, so no lock is needed, and
    // the expectations run on the main thread after the join.
    std::vector<int> bad(threads, 0);
    {
        // Reads need the interpreter lock. If this thread kept it while waiting in join, the
        // workers could never finish.
        const bind::ReleaseGil released;
        std::vector<std::thread> workers;
        for (std::uint32_t t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                std::vector<std::uint8_t> dst(width * 8);
                // The step is 8 * 8 / 2 = 32 rows. Thread 0 reads the slabs at 0 and 32, thread 3
                // those at 24 and 56, and threads 4 to 7 one each, from 32 to 56. The lower half
                // of the image is therefore read by two threads per slab.
                for (std::uint32_t y = t * 8; y < height; y += 8 * threads / 2) {
                    const auto rows = source.read_slab(y, y + 8, dst);
                    if (!rows || *rows != 8) {
                        ++bad[t];
                        continue;
                    }
                    // Each comparison adds 0 or 1, so the counter ends up as the number of wrong
                    // pixels.
                    for (std::uint32_t r = 0; r < 8; ++r)
                        for (std::uint32_t x = 0; x < width; ++x) bad[t] += dst[r * width + x] != pixel(x, y + r);
                }
                const auto all = source.read_all();
                // The size is checked before indexing, and || stops at the first failure, so a
                // failed or short read counts as one error without touching its bytes. A full read
                // is 37 * 64 = 2368 bytes.
                bad[t] += !all || all->size() != width * height || (*all)[width * 5 + 3] != pixel(3, 5);
            });
        for (auto& w : workers) w.join();
    }
    for (std::uint32_t t = 0; t < threads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
    EXPECT_EQ(take_error().first, "<none>");
}

TEST_F(PartSources, CoreReadRefusesAShortDstAndFailsWithTheHostsReasonLeavingDstUntouched) {
    bind::Ref good = stand_in(4, 6), failing = stand_in(4, 6, true), short_reply = stand_in(4, 6, false, true);
    const auto source = lazy(good.get());
    // Rows 1 and 2 of a 4-pixel-wide image need 8 bytes, so 7 is one too few. The 0xEE filler
    // shows whether anything was written.
    std::vector<std::uint8_t> dst(7, 0xEE);
    EXPECT_EQ(source->read_slab(1, 3, dst).value(), 0u);  // 8 bytes needed
    EXPECT_EQ(dst, std::vector<std::uint8_t>(7, 0xEE));
    EXPECT_EQ(PyLong_AsLong(bind::Ref::steal(PyObject_GetAttrString(good.get(), "calls")).get()), 0);  // never asked
    // Row 6 is already past the last row, 5, so nothing is left to read and the answer is 0 rows,
    // not an error.
    EXPECT_EQ(source->read_slab(6, 9, dst).value(), 0u);
    EXPECT_EQ(source->read_slab(4, 9, dst).value(), 0u);  // rows 4, 5 need 8 bytes
    dst.assign(8, 0xEE);
    // The end row 9 is clipped to the height 6, leaving rows 4 and 5, which fit in the 8 bytes
    // exactly.
    EXPECT_EQ(source->read_slab(4, 9, dst).value(), 2u);
    EXPECT_EQ(dst[0], pixel(0, 4));

    // The rows in the message are the bounds as passed, with the end exclusive: 1 to 3 covers two
    // rows, hence 8 bytes. The short reply drops the last one and gives 7.
    const std::pair<PyObject*, const char*> broken_images[] = {
        {failing.get(), "image error: VipsChunkSource: slab read failed for rows 1\u20133: OSError: unreadable tile"},
        {short_reply.get(), "image error: VipsChunkSource: slab read failed for rows 1\u20133: the image gave 7 of 8 bytes"},
    };
    for (const auto& [image, text] : broken_images) {
        const auto broken = lazy(image);
        dst.assign(8, 0xEE);
        const auto read = broken->read_slab(1, 3, dst);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().kind(), kelvane::ErrorKind::ImageError);
        EXPECT_EQ(read.error().message(), text);
        EXPECT_EQ(dst, std::vector<std::uint8_t>(8, 0xEE));
        EXPECT_EQ(take_error().first, "<none>");  // the host's exception is carried in the error, not left set
    }
    EXPECT_FALSE(lazy(short_reply.get())->read_all());
    // The image is only 4 * 6 = 24 bytes, yet a threshold of 0 refuses it; the same image passes
    // below with the default.
    EXPECT_FALSE(lazy(good.get(), 0)->read_all());
    EXPECT_TRUE(lazy(good.get())->read_all());
}

TEST_F(PartSources, ASourceDroppedOnAWorkerReleasesItsImageWhenTheLockIsNextTaken) {
    bind::Ref image = stand_in(3, 3);
    // The base count is taken before any source exists, so the checks below see only the reference
    // that a source adds.
    const Py_ssize_t base = Py_REFCNT(image.get());
    // Empties what earlier tests may have left in the queue, so the count of 1 below can come only
    // from this test.
    pypart::release_deferred_host_refs();

    // The queue can be emptied in two ways, by Python's pending calls or by the next lazy read;
    // each gets its own pass from the same starting count.
    for (const bool by_pending_call : {true, false}) {
        Part part;
        part.set_image_source(lazy(image.get()));
        ASSERT_EQ(Py_REFCNT(image.get()), base + 1);
        {
            const bind::ReleaseGil released;
            // The source dies on a thread without the interpreter lock, where the image's count
            // must not be changed, so the reference goes into the queue.
            std::thread([&] { part.set_image_source(nullptr); }).join();
        }
        EXPECT_EQ(Py_REFCNT(image.get()), base + 1);  // the worker did not wait for the lock
        EXPECT_EQ(pypart::deferred_host_ref_count(), 1u);
        if (by_pending_call) {
            ASSERT_EQ(Py_MakePendingCalls(), 0);
        } else {
            // The next read through any lazy source releases the queue first.
            bind::Ref other = stand_in(2, 2);
            const auto reader = lazy(other.get());
            std::vector<std::uint8_t> dst(4);
            // Declared last and so destroyed first: the lock is held again before reader and other
            // give up their Python references.
            const bind::ReleaseGil released;
            std::thread([&] { (void)reader->read_slab(0, 2, dst); }).join();
        }
        EXPECT_EQ(pypart::deferred_host_ref_count(), 0u);
        EXPECT_EQ(Py_REFCNT(image.get()), base);
    }
}

TEST_F(PartSources, SwapTakesTheEnginePartOutAndPutsItBack) {
    bind::Ref part_class = import_attr("kelvane.ops.part", "Part");
    bind::Ref obj = bind::Ref::steal(PyObject_CallNoArgs(part_class.get()));
    ASSERT_TRUE(obj) << take_error().second;
    {
        // The write borrow ends with this block; left open, it would conflict with the later
        // access to the same object.
        pypart::PartWrite w(obj.get());
        w->set_size_mm({30, 20});
        w->set_pixels_per_mm(kelvane::geo::Point2{4, 4});
        ASSERT_TRUE(w->add_face("3", std::nullopt));
    }
    bind::Ref image = stand_in(5, 5);
    bind::Ref vips_class = import_attr("kelvane.ops.part.image_source", "VipsChunkSource");
    bind::Ref source = bind::Ref::steal(PyObject_CallOneArg(vips_class.get(), image.get()));
    ASSERT_TRUE(source) << take_error().second;
    ASSERT_EQ(PyObject_SetAttrString(obj.get(), "image_source", source.get()), 0);

    // Taking the part leaves a default one in its place, so the Python object stays usable: one
    // face with an empty id, zero size, no resolution and no source.
    Part taken = pypart::take_part(obj.get());
    EXPECT_EQ(taken.face_ids_ordered(), (std::vector<std::string>{"", "3"}));
    EXPECT_NE(taken.image_source(), nullptr);
    EXPECT_EQ(taken.pixels_per_mm(), (kelvane::geo::Point2{4, 4}));
    {
        const pypart::PartRead r(obj.get());
        EXPECT_EQ(r->face_ids_ordered(), std::vector<std::string>{""});
        EXPECT_EQ(r->size_mm(), (kelvane::geo::Point2{0, 0}));
        EXPECT_FALSE(r->pixels_per_mm());
        EXPECT_EQ(r->image_source(), nullptr);
        EXPECT_EQ(r->geometry(), nullptr);
        // Borrowed for reading: a swap is refused and nothing moves.
        EXPECT_EQ(kelvane::test::guarded([&] { return pypart::take_part(obj.get()).faces().size(); }), 0u);
        EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"RuntimeError", "Already borrowed"}));
    }
    // The cached Python source object stays while the engine part is out.
    bind::Ref cached = bind::Ref::steal(PyObject_GetAttrString(obj.get(), "image_source"));
    EXPECT_EQ(cached.get(), source.get());
    // The pixels are read through the engine part, now the placeholder without a source, so image
    // is None although the cached source object is still there.
    bind::Ref pixels = bind::Ref::steal(PyObject_GetAttrString(obj.get(), "image"));
    EXPECT_EQ(pixels.get(), Py_None);

    // The swap returns what was in the object, here the placeholder, and puts the original part
    // with its faces and source back.
    Part placeholder = pypart::swap_part(obj.get(), std::move(taken));
    EXPECT_EQ(placeholder.face_ids_ordered(), std::vector<std::string>{""});
    bind::Ref ids = bind::Ref::steal(PyObject_GetAttrString(obj.get(), "face_ids"));
    EXPECT_EQ(PyList_Size(ids.get()), 2);
    pixels = bind::Ref::steal(PyObject_GetAttrString(obj.get(), "image"));
    ASSERT_TRUE(pixels && PyBytes_Check(pixels.get())) << take_error().second;
    // The 5 by 5 image has one byte per pixel, so the restored source gives 25 bytes.
    EXPECT_EQ(PyBytes_GET_SIZE(pixels.get()), 25);

    // A non-Part is refused by the helpers.
    bind::Ref number = bind::Ref::steal(PyLong_FromLong(3));
    EXPECT_EQ(kelvane::test::guarded([&] { return pypart::take_part(number.get()).faces().size(); }), 0u);
    EXPECT_EQ(take_error(), (std::pair<std::string, std::string>{"TypeError", "'int' object is not an instance of 'Part'"}));
}

TEST_F(PartSources, AnAttachedArrayIsOneBufferSharedByBothSources) {
    bind::Ref part_class = import_attr("kelvane.ops.part", "Part");
    bind::Ref obj = bind::Ref::steal(PyObject_CallNoArgs(part_class.get()));
    bind::Ref ones = import_attr("numpy", "ones");
    // The outer parentheses make the format one argument tuple, so this calls ones((300, 200),
    // "float64").
    bind::Ref array = bind::Ref::steal(PyObject_CallFunction(ones.get(), "((ii)s)", 300, 200, "float64"));
    ASSERT_EQ(PyObject_SetAttrString(obj.get(), "image", array.get()), 0) << take_error().second;
    bind::Ref source = bind::Ref::steal(PyObject_GetAttrString(obj.get(), "image_source"));
    // A reference into the Python object, valid only while source holds it.
    const auto& python_side = bind::value_of<kelvane::ops::part::WholeImageSource>(source.get());
    const pypart::PartRead r(obj.get());
    const auto* engine_side = dynamic_cast<const kelvane::ops::part::WholeImageSource*>(r->image_source());
    ASSERT_NE(engine_side, nullptr);
    EXPECT_TRUE(engine_side->pixels().shares_with(python_side.pixels()));
    // Exactly two owners, the Python source and the engine source, so no further copy of the
    // handle was left behind during the assignment.
    EXPECT_EQ(engine_side->pixels().use_count(), 2u);
    // 300 * 200 pixels at one byte each, although the array held float64; the last index is 59999
    // and 1.0 is stored as 1, not scaled.
    EXPECT_EQ(engine_side->pixels().size(), 60000u);
    EXPECT_EQ(engine_side->pixels()[59999], 1);
}

}  // namespace test_part_sources
