// Reading and writing audio files through libsndfile, with the integer scaling of the WAV reader
// and the integer encoding of the WAV writer.
//
// Integer data is read as libsndfile's left-justified 32-bit integers (a b-bit sample v arrives as
// v * 2^(32-b)), so dividing by 2^31 gives v / 2^(b-1) exactly for every depth up to 32 bits.

#include "audio_io/sound_file.h"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "api/analysis_limits.h"
#include "audio_io/flac_frames.h"
#include "audio_io/output_file.h"
#include "audio_io/wav_file.h"
#include "core/limits.h"
#include "core/temporary_name.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

constexpr sf_count_t kFramesPerBlock = 4096;
constexpr double kLeftJustifiedFullScale = 2147483648.0;  // 2^31

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// Sub-formats whose samples libsndfile decodes to floating point; every other one is integer.
bool IsFloatingPointSubformat(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
      return true;
    default:
      return false;
  }
}

// One mono sample from a frame of channels values: one channel, or the mean of all in order.
template <typename T>
double MonoSample(const T* frame, int channels, int channel, double scale) {
  if (channel > 0) return static_cast<double>(frame[channel - 1]) / scale;
  double sum = 0.0;
  for (int c = 0; c < channels; ++c) sum += static_cast<double>(frame[c]) / scale;
  return sum / channels;
}

// The frames a header announces, or nothing when it leaves the length unknown: libsndfile reports
// SF_COUNT_MAX for a FLAC stream whose total-samples field is 0.
std::optional<int64_t> AnnouncedFrames(const SF_INFO& info) {
  if (info.frames < 0 || info.frames == SF_COUNT_MAX) return std::nullopt;
  return static_cast<int64_t>(info.frames);
}

// Refuses, before any sample is kept, a file whose header announces more samples than the analysis
// handles.
void CheckAnnouncedLength(const SF_INFO& info) {
  const std::optional<int64_t> frames = AnnouncedFrames(info);
  if (!frames) return;
  if (const std::optional<std::string> problem = CheckInputLength(info.samplerate, *frames))
    throw Error(*problem);
}

// Reads every frame with read_frames (sf_readf_int or sf_readf_double) into mono samples. The
// array is sized once from the header's length, but never beyond one sample per byte of the file:
// a header may claim any length, and only compressed files (FLAC of silence) hold more. A file
// of unknown length or beyond that grows the array as it is read, and is refused once it holds
// more samples than the analysis handles.
template <typename T, typename ReadFrames>
std::vector<double> ReadMono(SNDFILE* file, const SF_INFO& info, int64_t file_bytes, int channel,
                             double scale, ReadFrames read_frames) {
  std::vector<double> x;
  x.reserve(static_cast<std::size_t>(
      std::clamp<int64_t>(AnnouncedFrames(info).value_or(0), 0, std::max<int64_t>(file_bytes, 0))));
  std::vector<T> block(static_cast<std::size_t>(kFramesPerBlock * info.channels));
  sf_count_t got = 0;
  while ((got = read_frames(file, block.data(), kFramesPerBlock)) > 0) {
    for (sf_count_t i = 0; i < got; ++i)
      x.push_back(MonoSample(block.data() + i * info.channels, info.channels, channel, scale));
    if (x.size() > static_cast<std::size_t>(kMaxInputLength))
      throw Error(*CheckInputLength(info.samplerate, static_cast<int64_t>(x.size()), true));
  }
  if (sf_error(file) != SF_ERR_NO_ERROR)
    throw Error(std::string("cannot be decoded (") + sf_strerror(file) + ")");
  return x;
}

// The reason libsndfile gives for a file it cannot open; a file in no format it knows is not an
// audio file.
std::string OpenFailure() {
  const std::string reason = sf_strerror(nullptr);
  if (sf_error(nullptr) == SF_ERR_UNRECOGNISED_FORMAT) return "not an audio file (" + reason + ")";
  return reason;
}

// The bytes [offset, offset + count) of the file being read; fewer at its end.
using ByteRange = std::function<std::vector<unsigned char>(int64_t offset, int64_t count)>;

uint32_t BigEndian32(const unsigned char* bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         bytes[3];
}

// libsndfile reports an AIFF rate of 0 (an 80-bit float with a zero exponent and mantissa) as
// 1 Hz. For a file it reports at 1 Hz, the chunks after "FORM" are walked to the COMM chunk to
// tell the two apart: true when its rate field is zero.
bool AiffRateIsZero(const ByteRange& range) {
  constexpr int kMaxChunks = 64;
  int64_t offset = 12;  // "FORM", its size, "AIFF" or "AIFC"
  for (int i = 0; i < kMaxChunks; ++i) {
    const std::vector<unsigned char> header = range(offset, 8);
    if (header.size() < 8) return false;
    const int64_t size = BigEndian32(header.data() + 4);
    if (std::memcmp(header.data(), "COMM", 4) == 0) {
      const std::vector<unsigned char> rate = range(offset + 8 + 8, 10);  // after 8 bytes of counts
      return rate.size() == 10 &&
             std::all_of(rate.begin(), rate.end(), [](unsigned char b) { return b == 0; });
    }
    offset += 8 + size + (size & 1);
  }
  return false;
}

// libsndfile stops at the total a FLAC header announces; a file whose frames hold more is refused
// rather than read short as if it were whole.
void RefuseUnderAnnouncedFlac(const ByteRange& range, int64_t file_bytes, int64_t announced) {
  const std::vector<unsigned char> head = range(0, 10);
  std::optional<FlacFrameCount> held;
  // The last frames nearly always lie within the last 64 kB; larger ones are looked for further.
  for (const int64_t most : {kFlacTailBytes / 16, kFlacTailBytes}) {
    const int64_t tail_bytes = std::min(file_bytes, most);
    held = FlacSamplesByFrames(head, range(file_bytes - tail_bytes, tail_bytes));
    if (held || tail_bytes == file_bytes) break;
  }
  if (held && held->samples > announced)
    throw Error("the FLAC header announces " + std::to_string(announced) +
                " samples, but the frames hold " + (held->whole ? "" : "at least ") +
                std::to_string(held->samples) + "; re-encode the file to mend its header");
}

// The samples of an open file of file_bytes bytes, by the rules of ReadSoundFile.
SoundFileSignal ReadOpenFile(SNDFILE* file, const SF_INFO& info, int64_t file_bytes, int channel,
                             const ByteRange& range) {
  if (info.channels < 1) throw Error("the file declares no channels");
  const bool aiff = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF;
  if (info.samplerate < 1 || (info.samplerate == 1 && aiff && AiffRateIsZero(range)))
    throw Error("the file declares a sampling frequency of 0 Hz");
  if (channel < 0 || channel > info.channels)
    throw Error("channel " + std::to_string(channel) + " was asked for; the file has " +
                std::to_string(info.channels) + (info.channels == 1 ? " channel" : " channels"));
  CheckAnnouncedLength(info);
  SoundFileSignal signal;
  signal.fs = info.samplerate;
  signal.channels = info.channels;
  signal.announced_frames = AnnouncedFrames(info);
  if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && signal.announced_frames)
    RefuseUnderAnnouncedFlac(range, file_bytes, *signal.announced_frames);
  if (IsFloatingPointSubformat(info.format)) {
    sf_command(file, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    signal.samples = ReadMono<double>(file, info, file_bytes, channel, 1.0, sf_readf_double);
  } else {
    signal.samples =
        ReadMono<int>(file, info, file_bytes, channel, kLeftJustifiedFullScale, sf_readf_int);
  }
  return signal;
}

std::string LowerExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

// s * (2^(bits-1) - 1) truncated toward zero, clipped to the bits-bit range; not-a-number gives 0.
// clipped is set when the truncated value lies outside the range.
int32_t EncodeInteger(double s, int bits, bool& clipped) {
  const double top = static_cast<double>((int64_t{1} << (bits - 1)) - 1);
  const double scaled = std::trunc(s * top);
  clipped = false;
  if (std::isnan(scaled)) return 0;
  if (scaled > top) {
    clipped = true;
    return static_cast<int32_t>(top);
  }
  if (scaled < -top - 1.0) {
    clipped = true;
    return static_cast<int32_t>(-top - 1.0);
  }
  return static_cast<int32_t>(scaled);
}

int BitsOf(SampleEncoding encoding) { return encoding == SampleEncoding::kPcm24 ? 24 : 16; }

int SndfileFormat(SoundContainer container, SampleEncoding encoding) {
  const int major = container == SoundContainer::kFlac   ? SF_FORMAT_FLAC
                    : container == SoundContainer::kAiff ? SF_FORMAT_AIFF
                                                         : SF_FORMAT_WAV;
  const int sub = encoding == SampleEncoding::kFloat   ? SF_FORMAT_FLOAT
                  : encoding == SampleEncoding::kPcm24 ? SF_FORMAT_PCM_24
                                                       : SF_FORMAT_PCM_16;
  return major | sub;
}

// A file image that libsndfile writes through its virtual I/O, so that the finished bytes go to
// the output by the same rules as every other output (devices, links, standard output).
struct MemoryFile {
  std::vector<unsigned char> bytes;
  sf_count_t position = 0;
};

// A file image that libsndfile reads through its virtual I/O: the bytes of an input that cannot
// seek, read once. Positions past the end read nothing; nothing is written.
struct MemoryImage {
  std::span<const unsigned char> bytes;
  sf_count_t position = 0;
};

// libsndfile's length, seek, read and tell on a file image (a MemoryFile or a MemoryImage): a
// read past the end finds nothing.
template <typename Image>
sf_count_t ImageLength(void* user) {
  return static_cast<sf_count_t>(static_cast<Image*>(user)->bytes.size());
}

template <typename Image>
sf_count_t ImageSeek(sf_count_t offset, int whence, void* user) {
  Image& image = *static_cast<Image*>(user);
  const sf_count_t size = static_cast<sf_count_t>(image.bytes.size());
  const sf_count_t base = whence == SEEK_CUR ? image.position : whence == SEEK_END ? size : 0;
  // Offsets from a hostile header may be anything: refuse what would overflow or lie before 0.
  if (offset > 0 && base > SF_COUNT_MAX - offset) return -1;
  if (base + offset < 0) return -1;
  image.position = base + offset;
  return image.position;
}

template <typename Image>
sf_count_t ImageRead(void* destination, sf_count_t count, void* user) {
  Image& image = *static_cast<Image*>(user);
  const sf_count_t size = static_cast<sf_count_t>(image.bytes.size());
  if (count <= 0 || image.position >= size) return 0;
  const sf_count_t available = std::min(count, size - image.position);
  std::memcpy(destination, image.bytes.data() + image.position,
              static_cast<std::size_t>(available));
  image.position += available;
  return available;
}

template <typename Image>
sf_count_t ImageTell(void* user) {
  return static_cast<Image*>(user)->position;
}

sf_count_t MemoryWrite(const void* source, sf_count_t count, void* user) {
  MemoryFile& file = *static_cast<MemoryFile*>(user);
  const std::size_t end = static_cast<std::size_t>(file.position + count);
  if (end > file.bytes.size()) file.bytes.resize(end);
  std::memcpy(file.bytes.data() + file.position, source, static_cast<std::size_t>(count));
  file.position += count;
  return count;
}

sf_count_t ImageWrite(const void*, sf_count_t, void*) { return 0; }

// Writes the samples block by block in the encoding; false when libsndfile refuses a block.
bool WriteSamples(SNDFILE* file, const double* y, int y_length, SampleEncoding encoding) {
  const int bits = BitsOf(encoding);
  std::vector<int> ints(static_cast<std::size_t>(kFramesPerBlock));
  std::vector<float> floats(static_cast<std::size_t>(kFramesPerBlock));
  for (int start = 0; start < y_length; start += static_cast<int>(kFramesPerBlock)) {
    const int count = std::min(static_cast<int>(kFramesPerBlock), y_length - start);
    sf_count_t written = 0;
    if (encoding == SampleEncoding::kFloat) {
      for (int i = 0; i < count; ++i) floats[i] = static_cast<float>(y[start + i]);
      written = sf_writef_float(file, floats.data(), count);
    } else {
      bool clipped = false;
      for (int i = 0; i < count; ++i)
        ints[i] = static_cast<int>(static_cast<uint32_t>(EncodeInteger(y[start + i], bits, clipped))
                                   << (32 - bits));
      written = sf_writef_int(file, ints.data(), count);
    }
    if (written != count) return false;
  }
  return true;
}

// The whole file in the container and encoding, as bytes.
std::vector<unsigned char> EncodeThroughSndfile(const std::string& path, const double* y,
                                                int y_length, int fs, SampleEncoding encoding,
                                                SoundContainer container) {
  SF_INFO info{};
  info.samplerate = fs;
  info.channels = 1;
  info.format = SndfileFormat(container, encoding);
  if (!sf_format_check(&info)) throw Error(path + ": this container cannot hold that encoding");
  SF_VIRTUAL_IO io{ImageLength<MemoryFile>, ImageSeek<MemoryFile>, ImageRead<MemoryFile>,
                   MemoryWrite, ImageTell<MemoryFile>};
  MemoryFile image;
  SndfileHandle file(sf_open_virtual(&io, SFM_WRITE, &info, &image));
  if (!file) throw Error(path + ": cannot be created (" + sf_strerror(nullptr) + ")");
  // A float file would otherwise carry a PEAK chunk with the time of writing, and the same
  // samples would not give the same bytes.
  sf_command(file.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  const bool written = WriteSamples(file.get(), y, y_length, encoding);
  const bool closed = sf_close(file.release()) == 0;
  if (!written || !closed) throw Error(path + ": could not be written in full");
  return std::move(image.bytes);
}

// Throws for a write that failed, naming the output ("-": standard output).
void CheckWritten(const std::string& path, OutputWriteStatus status, int error = 0) {
  if (status == OutputWriteStatus::kWritten) return;
  const std::string name = path == "-" ? "standard output" : path;
  throw Error(name + ": " + DescribeOutputFailure(path, status, error));
}

}  // namespace

SoundFileSignal ReadSoundFile(const std::string& path, int channel) {
  SF_INFO info{};
  SndfileHandle file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file) throw Error(OpenFailure());
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  const ByteRange range = [&path](int64_t offset, int64_t count) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(count));
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    in.read(reinterpret_cast<char*>(bytes.data()), count);
    bytes.resize(in ? bytes.size()
                    : static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
  };
  return ReadOpenFile(file.get(), info, ec ? 0 : static_cast<int64_t>(size), channel, range);
}

SoundFileSignal ReadSoundFileBytes(std::span<const unsigned char> bytes, int channel) {
  SF_VIRTUAL_IO io{ImageLength<MemoryImage>, ImageSeek<MemoryImage>, ImageRead<MemoryImage>,
                   ImageWrite, ImageTell<MemoryImage>};
  MemoryImage image{bytes, 0};
  SF_INFO info{};
  SndfileHandle file(sf_open_virtual(&io, SFM_READ, &info, &image));
  if (!file) throw Error(OpenFailure());
  const ByteRange range = [bytes](int64_t offset, int64_t count) {
    const int64_t size = static_cast<int64_t>(bytes.size());
    if (offset < 0 || offset >= size) return std::vector<unsigned char>{};
    const int64_t end = std::min(size, offset + count);
    return std::vector<unsigned char>(bytes.begin() + offset, bytes.begin() + end);
  };
  return ReadOpenFile(file.get(), info, static_cast<int64_t>(bytes.size()), channel, range);
}

bool ReadSoundFileDuration(const std::string& path, double& seconds) {
  SF_INFO info{};
  SndfileHandle file(sf_open(path.c_str(), SFM_READ, &info));
  if (!file || info.samplerate <= 0) return false;
  seconds = static_cast<double>(info.frames) / info.samplerate;
  return true;
}

SoundContainer ContainerForPath(const std::string& path) {
  const std::string ext = LowerExtension(path);
  if (ext == ".flac") return SoundContainer::kFlac;
  if (ext == ".aif" || ext == ".aiff") return SoundContainer::kAiff;
  return SoundContainer::kWav;
}

long long CountClippedSamples(const double* y, int y_length, SampleEncoding encoding) {
  if (encoding == SampleEncoding::kFloat) return 0;
  long long count = 0;
  bool clipped = false;
  for (int i = 0; i < y_length; ++i) {
    EncodeInteger(y[i], BitsOf(encoding), clipped);
    if (clipped) ++count;
  }
  return count;
}

namespace {

// Extensions of audio formats that no output here is written in: those libsndfile names for its
// other containers, and the compressed formats of players and phones.
constexpr const char* kOtherAudioExtensions[] = {
    "aac", "ac3", "aifc", "amr", "ape",  "au",  "m4a",  "mka", "mp2",
    "mp3", "mp4", "oga",  "ogg", "opus", "snd", "webm", "wma", "wv",
};

bool IsOtherAudioExtension(const std::string& ext) {
  if (ext.empty() || ext == "wav" || ext == "wave" || ext == "flac" || ext == "aif" ||
      ext == "aiff")
    return false;
  for (const char* other : kOtherAudioExtensions)
    if (ext == other) return true;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO format{};
    format.format = i;
    if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &format, sizeof(format)) == 0 &&
        format.extension != nullptr && ext == format.extension)
      return true;
  }
  return false;
}

void CheckContainerHoldsEncoding(const std::string& path, SampleEncoding encoding) {
  CheckWritableExtension(path);
  if (ContainerForPath(path) == SoundContainer::kFlac && encoding == SampleEncoding::kFloat)
    throw Error(path + ": FLAC holds integer samples only; write 16- or 24-bit PCM to it");
}

bool IsStreamedWave(const std::string& path, SampleEncoding encoding) {
  return ContainerForPath(path) == SoundContainer::kWav && encoding == SampleEncoding::kPcm16;
}

}  // namespace

void CheckWritableExtension(const std::string& path) {
  if (path == "-") return;
  std::string ext = LowerExtension(path);
  if (!ext.empty()) ext.erase(0, 1);
  if (IsOtherAudioExtension(ext))
    throw Error(path + ": ." + ext + " files cannot be written; write .wav, .flac, .aif or .aiff");
}

SoundFileWriter::SoundFileWriter(const std::string& path, int y_length, int fs,
                                 SampleEncoding encoding)
    : path_(path), y_length_(y_length), fs_(fs), encoding_(encoding) {
  CheckContainerHoldsEncoding(path, encoding);
  if (!IsStreamedWave(path, encoding)) return;
  OutputStream out =
      path == "-" ? OutputStream::ToDescriptor(STDOUT_FILENO) : OutputStream::ToPath(path);
  if (out.status() == OutputWriteStatus::kOpenFailed) CheckWritten(path, out.status(), out.error());
  wave_.emplace(std::move(out), y_length, fs);
}

void SoundFileWriter::Write(const double* y, int64_t count) {
  if (wave_) {
    if (!wave_->Write(y, count))
      CheckWritten(path_, OutputWriteStatus::kWriteFailed, wave_->error());
    return;
  }
  if (count < 0 || count > y_length_ - static_cast<int64_t>(gathered_.size()))
    CheckWritten(path_, OutputWriteStatus::kWriteFailed);
  gathered_.insert(gathered_.end(), y, y + count);
}

void SoundFileWriter::Commit() {
  if (wave_) {
    const OutputWriteStatus status = wave_->Commit();
    return CheckWritten(path_, status, wave_->error());
  }
  if (static_cast<int64_t>(gathered_.size()) != y_length_)
    CheckWritten(path_, OutputWriteStatus::kWriteFailed);
  WriteSoundFile(path_, gathered_.data(), y_length_, fs_, encoding_);
}

void WriteSoundFile(const std::string& path, const double* y, int y_length, int fs,
                    SampleEncoding encoding) {
  CheckContainerHoldsEncoding(path, encoding);
  const SoundContainer container = ContainerForPath(path);
  if (!IsStreamedWave(path, encoding)) {
    const std::vector<unsigned char> bytes =
        EncodeThroughSndfile(path, y, y_length, fs, encoding, container);
    const OutputContentWriter write = [&bytes](std::FILE* stream) {
      return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    };
    int error = 0;
    const OutputWriteStatus status = path == "-"
                                         ? WriteOutputToDescriptor(STDOUT_FILENO, write, &error)
                                         : WriteOutputToPath(path, write, &error);
    return CheckWritten(path, status, error);
  }
  // 16-bit WAV keeps the canonical 44-byte header of the trivox program's output.
  int error = 0;
  const OutputWriteStatus status =
      path == "-" ? WriteWaveFileToDescriptor(STDOUT_FILENO, y, y_length, fs, &error)
                  : WriteWaveFileToPath(path, y, y_length, fs, &error);
  CheckWritten(path, status, error);
}

}  // namespace trivox
