// Compact feature folders: the contour files of a full folder, the coded tables, and meta.json
// with the coding's parameters.

#include "features_io/compact_folder.h"

#include <climits>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "api/coded_contour.h"
#include "api/feature_checks.h"
#include "core/frame_grid.h"
#include "core/half_float.h"
#include "core/row_pointers.h"
#include "features_io/file_bytes.h"
#include "features_io/json.h"
#include "features_io/npy.h"
#include "trivox/stream.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

using detail::Format;

std::string InDir(const fs::path& dir, const char* file) { return (dir / file).string(); }

// The first value of count rows of cols that is not finite, as "row i, column j is v".
std::optional<std::string> FindNonFinite(int first, int count, int cols,
                                         const double* const* rows) {
  // The frame number in the message counts from the start of the folder, not of the block: with
  // first 256, a NaN in row 3 is reported as frame 259.
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < cols; ++j)
      if (!std::isfinite(rows[i][j]))
        return Format("frame %d, column %d is %g; the values must be finite", first + i, j,
                      rows[i][j]);
  return std::nullopt;
}

// The first value of count rows of cols that a half cannot hold, as FindNonFinite says it.
std::optional<std::string> FindBeyondHalf(int first, int count, int cols,
                                          const double* const* rows) {
  // Infinities and NaN are passed over here, because they are FindNonFinite's to report; what is
  // left are finite values such as 70000, above the largest half, 65504.
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < cols; ++j)
      if (std::isfinite(rows[i][j]) && !RoundsToFiniteHalf(rows[i][j]))
        return Format("frame %d, column %d: ", first + i, j) + Float16RangeProblem(rows[i][j]);
  return std::nullopt;
}

// The element type of f0.npy: a float16 folder keeps F0 in float32.
NpyType ContourType(NpyType dtype) {
  return dtype == NpyType::kFloat16 ? NpyType::kFloat32 : dtype;
}

// Members of a compact folder's meta.json, each refused with one line naming the file.
class CompactMeta {
 public:
  // The object is held by reference, so it must outlive this reader; the path is only used to
  // begin the messages.
  CompactMeta(const JsonObject& meta, std::string path) : meta_(meta), path_(std::move(path)) {}

  [[noreturn]] void Fail(const std::string& problem) const { throw Error(path_ + ": " + problem); }

  const JsonValue* Member(const char* key) const { return FindMember(meta_, key); }

  const JsonValue& Required(const char* key, JsonValue::Kind kind, const char* what) const {
    const JsonValue* v = FindMember(meta_, key);
    if (v == nullptr) Fail(std::string(key) + " is missing");
    if (v->kind != kind) Fail(std::string(key) + " is not " + what);
    return *v;
  }

  // Reads the coding's parameters and holds them against the contour's rate and fft_size. The
  // checks go from the single values to the whole: first the kinds, then the coder's own limits,
  // then the band edges, which can only be recomputed once the band count is known.
  CodingParameters Parameters(const Features& contour) const {
    CodingParameters p;
    p.alpha = Required("alpha", JsonValue::Kind::kNumber, "a number").number;
    const double order = Required("order", JsonValue::Kind::kNumber, "a number").number;
    // Written as a negated conjunction so that a NaN, for which the comparisons are false, is
    // refused too. The range is tested on the double, before the cast, since converting a value
    // outside int's range is undefined.
    if (!(std::floor(order) == order && order >= 0 && order <= INT_MAX))
      Fail(Format("order %.17g is not a whole number", order));
    p.order = static_cast<int>(order);
    const std::vector<double>& edges =
        Required("band_edges_hz", JsonValue::Kind::kNumberArray, "an array of numbers").numbers;
    if (edges.size() < 2) Fail("band_edges_hz has fewer than two edges");
    // Edges enclose bands, so three edges make two bands. The size test above keeps the count at
    // one or more.
    p.band_count = static_cast<int>(edges.size()) - 1;
    try {
      // Built only for what its constructor throws. The message is repeated through Fail so that
      // it names meta.json.
      const FeatureCoder check(contour.sampling_frequency_hz, contour.fft_size, p);
    } catch (const Error& e) {
      Fail(e.what());
    }
    // The comparison is exact, without a tolerance. It holds for a folder of CompactMetaJson as
    // long as the numbers come back from the text as the doubles they were, so the writing of JSON
    // numbers must keep full precision.
    if (edges != CodingBandEdgesHz(contour.sampling_frequency_hz, p.band_count))
      Fail(Format("band_edges_hz are not the edges of %d octave bands at %d Hz", p.band_count,
                  contour.sampling_frequency_hz));
    return p;
  }

 private:
  const JsonObject& meta_;
  std::string path_;
};

std::unique_ptr<NpyRowReader> OpenTable(const std::string& path, int rows, int cols,
                                        const char* what) {
  // The shape is compared with what meta.json and f0.npy call for before any row is read, so the
  // later reads can fill buffers sized from the frame count and the parameters.
  auto reader = std::make_unique<NpyRowReader>(path);
  const std::vector<std::size_t>& shape = reader->shape();
  if (shape.size() != 2) throw Error(path + ": the table is not two-dimensional");
  if (shape[0] != static_cast<std::size_t>(rows))
    throw Error(path + Format(": %zu rows for %d frames", shape[0], rows));
  if (shape[1] != static_cast<std::size_t>(cols))
    throw Error(path + Format(": %zu columns; meta.json's %s needs %d", shape[1], what, cols));
  return reader;
}

// The dtype meta.json names against the values each coded table holds.
void CheckTableDtype(const CompactMeta& meta, const NpyRowReader& table, const char* file) {
  const JsonValue* dtype = meta.Member("dtype");
  if (dtype == nullptr || dtype->kind != JsonValue::Kind::kString) return;
  // The comparison is between item sizes, so a folder marked float32 with a table of eight-byte
  // values is refused.
  if (table.item_size() != ItemSizeOfDtypeName(dtype->text))
    meta.Fail("dtype " + dtype->text + " disagrees with " + file + ", which holds " +
              DtypeNameOfItemSize(table.item_size()) + " values");
}

}  // namespace

bool IsCompactFolder(const std::string& dir) {
  // An Error from reading or parsing gives false, so LoadFeatures hands such a folder to the
  // full-folder reader and the user gets that reader's message.
  try {
    const JsonObject meta = ParseFlatJsonObject(ReadFileBytes(InDir(dir, "meta.json"), 1 << 20));
    const JsonValue* kind = FindMember(meta, "kind");
    return kind != nullptr && kind->kind == JsonValue::Kind::kString &&
           kind->text == kCompactFolderKind;
  } catch (const Error&) {
    return false;
  }
}

std::string CompactMetaJson(const Features& contour, const CodingParameters& parameters,
                            NpyType dtype) {
  // The full folder's text is parsed back and extended rather than built a second time, so a
  // member added to FeatureMetaJson appears here as well.
  const JsonObject full = ParseFlatJsonObject(FeatureMetaJson(contour, dtype));
  JsonObject meta;
  for (const auto& member : full) {
    meta.push_back(member);
    // The kind is added only when format_version comes by. CompactFolderReader insists on a kind,
    // so if FeatureMetaJson stopped writing format_version, the folders written here could not be
    // read.
    if (member.first == "format_version")
      meta.emplace_back("kind", JsonValue::String(kCompactFolderKind));
  }
  meta.emplace_back("alpha", JsonValue::Number(parameters.alpha));
  meta.emplace_back("order", JsonValue::Number(parameters.order));
  meta.emplace_back("band_edges_hz", JsonValue::Numbers(CodingBandEdgesHz(
                                         contour.sampling_frequency_hz, parameters.band_count)));
  return WriteFlatJsonObject(meta);
}

struct CompactFolderWriter::Files {
  std::string dir;
  detail::FolderTarget target;
  int frames = 0, columns = 0, bands = 0, rows_written = 0;
  bool half = false;
  std::optional<NpyRowWriter> mcep, bap;
  bool committed = false;

  ~Files() {
    // The table writers are destroyed before the folder their files lie in is removed. An empty
    // temp means that no temporary folder was made, and a committed one has already been moved
    // into place.
    mcep.reset();
    bap.reset();
    if (committed || target.temp.empty()) return;
    // A destructor must not throw, so a failure to remove the folder is ignored.
    std::error_code ignored;
    fs::remove_all(target.temp, ignored);
  }
};

CompactFolderWriter::CompactFolderWriter(const Features& contour,
                                         const CodingParameters& parameters, const std::string& dir,
                                         NpyType dtype)
    : files_(std::make_unique<Files>()) {
  // The checks of the arguments come before PrepareFolderTarget, so a refused contour or coding
  // leaves no folder behind. If a later step throws, files_ is already built and its destructor
  // removes the temporary folder, although the destructor of this class does not run.
  ValidateContour(contour);
  if (contour.time_axis_s.size() != contour.f0_hz.size())
    throw Error("the time axis must have one time per frame to be written");
  const FeatureCoder check(contour.sampling_frequency_hz, contour.fft_size, parameters);
  Files& f = *files_;
  f.dir = dir;
  f.frames = contour.frame_count();
  f.columns = parameters.order + 1;
  f.bands = parameters.band_count;
  f.half = dtype == NpyType::kFloat16;
  f.target = detail::PrepareFolderTarget(dir);
  const fs::path& temp = f.target.temp;
  WriteNpyFile(InDir(temp, "f0.npy"), contour.f0_hz, ContourType(dtype));
  WriteNpyFile(InDir(temp, "time_axis.npy"), contour.time_axis_s);
  WriteFileBytes(InDir(temp, "meta.json"), CompactMetaJson(contour, parameters, dtype));
  f.mcep.emplace(InDir(temp, "mcep.npy"), static_cast<std::size_t>(f.frames),
                 static_cast<std::size_t>(f.columns), dtype);
  f.bap.emplace(InDir(temp, "bap.npy"), static_cast<std::size_t>(f.frames),
                static_cast<std::size_t>(f.bands), dtype);
}

CompactFolderWriter::~CompactFolderWriter() = default;
CompactFolderWriter::CompactFolderWriter(CompactFolderWriter&&) noexcept = default;
CompactFolderWriter& CompactFolderWriter::operator=(CompactFolderWriter&&) noexcept = default;

void CompactFolderWriter::AppendRows(int count, const double* const* mel_cepstrum,
                                     const double* const* band_aperiodicity) {
  Files& f = *files_;
  // The remaining rows are compared instead of a sum that could overflow: with 10 frames and 8
  // written, a count of 3 exceeds 2 and is refused.
  if (count < 0 || count > f.frames - f.rows_written)
    throw Error(f.dir + ": more rows than the " + std::to_string(f.frames) + " frames");
  // Both tables are checked in full before either is appended to, so a refused block leaves them
  // with the same number of rows.
  if (auto problem = FindNonFinite(f.rows_written, count, f.columns, mel_cepstrum))
    throw Error("mel_cepstrum: " + *problem + ".");
  if (auto problem = FindNonFinite(f.rows_written, count, f.bands, band_aperiodicity))
    throw Error("band_aperiodicity: " + *problem + ".");
  if (f.half) {
    if (auto problem = FindBeyondHalf(f.rows_written, count, f.columns, mel_cepstrum))
      throw Error("mel_cepstrum: " + *problem);
    if (auto problem = FindBeyondHalf(f.rows_written, count, f.bands, band_aperiodicity))
      throw Error("band_aperiodicity: " + *problem);
  }
  f.mcep->Append(mel_cepstrum, static_cast<std::size_t>(count));
  f.bap->Append(band_aperiodicity, static_cast<std::size_t>(count));
  f.rows_written += count;
}

void CompactFolderWriter::Commit() {
  Files& f = *files_;
  // The tables are closed before the folder is renamed. The committed flag is set last, so if
  // closing or moving throws, the destructor still removes the temporary folder.
  f.mcep->Close();
  f.bap->Close();
  detail::CommitFolderTarget(f.target, f.dir);
  f.committed = true;
}

void RoundTableToFloat32(int count, int cols, double* const* rows) {
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < cols; ++j) rows[i][j] = static_cast<float>(rows[i][j]);
}

void RoundTableToFloat16(const char* table, int first, int count, int cols, double* const* rows) {
  // The whole block is checked before the first value changes, so when this throws the rows are as
  // they were.
  if (auto problem = FindBeyondHalf(first, count, cols, rows))
    throw Error(std::string(table) + ": " + *problem);
  // A half near 100 has steps of 0.0625, so 100.03 becomes 100.
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < cols; ++j) rows[i][j] = RoundToHalf(rows[i][j]);
}

void WriteCompactFolder(const CodedFeatures& coded, const std::string& dir, NpyType dtype) {
  ValidateCodedFeatures(coded);
  Features contour = detail::ContourOfCoded(coded);
  // The writer demands one time per frame, so a record without a time axis gets the regular frame
  // times of its period.
  if (contour.time_axis_s.empty())
    contour.time_axis_s = FrameTimesS(contour.frame_count(), contour.frame_period_ms);
  CompactFolderWriter writer(contour, coded.parameters(), dir, dtype);
  writer.AppendRows(coded.frame_count(), RowPointers(coded.mel_cepstrum).data(),
                    RowPointers(coded.band_aperiodicity).data());
  writer.Commit();
}

struct CompactFolderReader::Parts {
  std::string dir;
  Features contour;
  CodingParameters parameters;
  std::unique_ptr<NpyRowReader> mcep, bap;
  std::optional<FeatureCoder> coder;
};

CompactFolderReader::CompactFolderReader(const std::string& dir)
    : parts_(std::make_unique<Parts>()) {
  Parts& p = *parts_;
  p.dir = dir;
  detail::FolderContour read = detail::ReadFolderContour(dir);
  // This refers to read.meta, so the move of read.contour below must leave that member alone.
  const CompactMeta meta(read.meta, InDir(dir, "meta.json"));
  const JsonValue& kind = meta.Required("kind", JsonValue::Kind::kString, "a string");
  if (kind.text != kCompactFolderKind)
    meta.Fail(std::string("kind is not \"") + kCompactFolderKind + "\"");
  p.contour = std::move(read.contour);
  p.parameters = meta.Parameters(p.contour);
  const int frames = p.contour.frame_count();
  p.mcep = OpenTable(InDir(dir, "mcep.npy"), frames, p.parameters.order + 1, "order");
  p.bap = OpenTable(InDir(dir, "bap.npy"), frames, p.parameters.band_count, "band_edges_hz");
  CheckTableDtype(meta, *p.mcep, "mcep.npy");
  CheckTableDtype(meta, *p.bap, "bap.npy");
  p.coder.emplace(p.contour.sampling_frequency_hz, p.contour.fft_size, p.parameters);
}

CompactFolderReader::~CompactFolderReader() = default;
CompactFolderReader::CompactFolderReader(CompactFolderReader&&) noexcept = default;
CompactFolderReader& CompactFolderReader::operator=(CompactFolderReader&&) noexcept = default;

const Features& CompactFolderReader::contour() const { return parts_->contour; }
const CodingParameters& CompactFolderReader::parameters() const { return parts_->parameters; }

void CompactFolderReader::ReadCodedRows(int first, int count, double* const* mel_cepstrum,
                                        double* const* band_aperiodicity) const {
  const Parts& p = *parts_;
  p.mcep->ReadRows(static_cast<std::size_t>(first), static_cast<std::size_t>(count), mel_cepstrum);
  p.bap->ReadRows(static_cast<std::size_t>(first), static_cast<std::size_t>(count),
                  band_aperiodicity);
  // The rows are checked after they are read, so on an Error the caller's buffers already hold the
  // file's values.
  if (auto problem = FindNonFinite(first, count, p.parameters.order + 1, mel_cepstrum))
    throw Error(InDir(p.dir, "mcep.npy") + ": " + *problem);
  if (auto problem = FindNonFinite(first, count, p.parameters.band_count, band_aperiodicity))
    throw Error(InDir(p.dir, "bap.npy") + ": " + *problem);
}

void CompactFolderReader::ReadRows(int first, int count, double* const* spectrogram,
                                   double* const* aperiodicity, int threads) const {
  const Parts& p = *parts_;
  // Left uninitialised because ReadCodedRows fills each value before DecodeRows looks at it. The
  // buffers are local to the call, so threads reading at once do not share them.
  RowMatrix mcep(count, p.parameters.order + 1, RowFill::kUninitialised);
  RowMatrix bap(count, p.parameters.band_count, RowFill::kUninitialised);
  ReadCodedRows(first, count, mcep.rows(), bap.rows());
  p.coder->DecodeRows(count, mcep.const_rows(), bap.const_rows(), spectrogram, aperiodicity,
                      threads);
}

CodedFeatures ReadCompactFolder(const std::string& dir) {
  const CompactFolderReader reader(dir);
  const Features& f = reader.contour();
  const CodingParameters& p = reader.parameters();
  CodedFeatures c = detail::CodedRecordFor(f, p);
  reader.ReadCodedRows(0, f.frame_count(), RowPointers(c.mel_cepstrum).data(),
                       RowPointers(c.band_aperiodicity).data());
  return c;
}

}  // namespace trivox
