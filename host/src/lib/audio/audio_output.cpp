#include "audio/audio_output.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/audio_device.hpp"
#include "audio/audio_mixing.hpp"
#include "base/diagnostics.hpp"

namespace brrap {

namespace detail {

// The output loop's own account of the device, the output thread's alone.
struct Playback {
  bool started = false;
  // Frames written since the device was started: less than a buffer, and
  // nothing of the sound has been heard yet.
  snd_pcm_uframes_t written_since_start = 0;
  // Silence still to write after the last sound ended, so that what the
  // device holds plays out before the device is stopped.
  snd_pcm_uframes_t tail = 0;
};

// The device and the sinks that play on it, and the output thread's loop:
// wait for sound, mix a chunk, write it.
//
// The device is open only from a sink's creation until its sound has
// played out, and closed whenever nothing plays: a sound server's stream
// then goes with it (PipeWire's ALSA plugin keeps a prepared stream
// running, and its sink and the card with it), and a card of its own
// powers down. Opening it for the next sound costs a few milliseconds.
struct OutputCore {
  // Opened by `create_sink` while closed, closed by the output thread once
  // idle; each only under the lock.
  alsa::PcmPtr pcm;
  // The layout of the device as last opened, which voices are made for.
  DeviceFormat format;
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::shared_ptr<SinkCore>> sinks;
  // A sink was stopped: whatever the device still holds must not be heard.
  bool cut_pending = false;
  bool closing = false;
  // A write failed beyond recovery; nothing more is played on this handle.
  bool lost = false;
  std::thread thread;

  void run() noexcept;

 private:
  void loop(Playback& playback);
  bool has_sound() const {
    return std::any_of(sinks.begin(), sinks.end(), [](auto& sink) { return !sink->queue.empty(); });
  }
  // A sink made for a sound that is not yet appended holds the device open.
  bool awaits_sound() const {
    return std::any_of(sinks.begin(), sinks.end(), [](auto& sink) { return sink->fresh; });
  }
  bool next_chunk(Playback& playback, std::vector<float>& mixed, std::vector<float>& scratch);
  Result<void> play(Playback& playback, const std::vector<unsigned char>& bytes);
  void drop_sounds(Playback& playback);
  bool reopen();
  void halt(Playback& playback) {
    if (playback.started && pcm) snd_pcm_drop(pcm.get());
    playback.started = false;
  }
};

void OutputCore::run() noexcept {
  Playback playback;
  try {
    loop(playback);
  } catch (...) {
    // The thread ends here: its sounds end as for a lost device, which the
    // next sink opens afresh, with a thread of its own.
    report_caught("the audio output");
    try {
      drop_sounds(playback);
    } catch (...) {
      report_caught("ending the sounds of the audio output");
    }
  }
  halt(playback);
}

void OutputCore::loop(Playback& playback) {
  std::vector<float> mixed, scratch;
  std::vector<unsigned char> bytes;
  while (next_chunk(playback, mixed, scratch)) {
    // Sized by the device as now opened, whose layout may differ from the
    // last one's (another card is the default now).
    bytes.resize(mixed.size() * (snd_pcm_format_physical_width(format.sample) / 8));
    encode_samples(format, mixed, bytes);
    if (!play(playback, bytes)) drop_sounds(playback);
  }
}

// Under the lock: honours a stop, sleeps with the device closed while
// nothing plays, and mixes the next chunk. False once the output closes.
bool OutputCore::next_chunk(Playback& playback, std::vector<float>& mixed,
                            std::vector<float>& scratch) {
  std::unique_lock lock(mutex);
  while (true) {
    if (closing) return false;
    if (cut_pending) {
      cut_pending = false;
      playback.tail = 0;
      halt(playback);
    }
    if (has_sound() || playback.tail > 0) break;
    halt(playback);
    if (!awaits_sound()) pcm.reset();
    // Woken by a sound, or by the stop of a sink that never had one.
    wake.wait(lock, [&] { return closing || has_sound() || (pcm && !awaits_sound()); });
  }
  mixed.resize(format.chunk * format.channels);
  scratch.resize(mixed.size());
  bool sounded = mix(sinks, format, mixed, scratch);
  playback.tail = sounded ? format.buffer : playback.tail - std::min(playback.tail, format.chunk);
  return true;
}

// Writes one chunk, starting the device first when it rests.
Result<void> OutputCore::play(Playback& playback, const std::vector<unsigned char>& bytes) {
  Result<void> written;
  if (!playback.started) {
    // The device may have gone under us since it was opened (its sound
    // server restarted): that shows here or in the first writes.
    if (int err = snd_pcm_prepare(pcm.get()); err < 0) written = Failure{alsa_text(err)};
    playback.started = true;
    playback.written_since_start = 0;
  }
  if (written) written = write_chunk(pcm.get(), format, bytes);
  if (!written) {
    write_line(stderr, std::string(kOutputLostText) + written.error().text);
    // Nothing of the sound has been heard yet: it plays on the device
    // opened anew, so that the first sound after a restart is not lost.
    if (playback.written_since_start < format.buffer && reopen())
      written = write_chunk(pcm.get(), format, bytes);
  }
  if (written) playback.written_since_start += format.chunk;
  return written;
}

// The device is gone (unplugged, or its server ended): the sound ends here,
// and the next sink opens the device afresh. The voices are destroyed, and
// their files closed, outside the lock.
void OutputCore::drop_sounds(Playback& playback) {
  std::deque<std::unique_ptr<Voice>> dropped;
  std::lock_guard lock(mutex);
  lost = true;
  for (auto& sink : sinks) {
    std::move(sink->queue.begin(), sink->queue.end(), std::back_inserter(dropped));
    sink->queue.clear();
  }
  playback.tail = 0;
}

// The device is opened anew in place, for the sound that is starting; the
// voices were made for the old one's layout, so only the same will do.
bool OutputCore::reopen() {
  std::lock_guard lock(mutex);
  // A server that came back may take only one client: the old one goes first.
  pcm.reset();
  auto device = open_device();
  if (!device || !same_layout(device->format, format)) return false;
  pcm = std::move(device->pcm);
  return true;
}

}  // namespace detail

Sink::Sink(std::shared_ptr<detail::OutputCore> output, std::shared_ptr<detail::SinkCore> core)
    : output_(std::move(output)), core_(std::move(core)) {}

Sink::~Sink() { stop(); }

void Sink::append(std::unique_ptr<SoundSource> source) {
  // The format changes only while the device is closed, which a sink
  // awaiting its sound keeps from happening.
  auto voice = std::make_unique<detail::Voice>(std::move(source), output_->format);
  {
    std::lock_guard lock(output_->mutex);
    core_->fresh = false;
    if (core_->stopped || output_->lost || output_->closing) return;
    core_->queue.push_back(std::move(voice));
  }
  output_->wake.notify_one();
}

void Sink::stop() {
  // The voices are destroyed, and their files closed, outside the lock.
  std::deque<std::unique_ptr<detail::Voice>> closed;
  {
    std::lock_guard lock(output_->mutex);
    if (core_->stopped) return;
    core_->stopped = true;
    core_->fresh = false;
    closed.swap(core_->queue);
    std::erase(output_->sinks, core_);
    // Only one sink plays at a time in this program, so discarding what the
    // device holds costs no other sound anything.
    output_->cut_pending = true;
  }
  // The output thread closes the device if this sink was all that held it.
  output_->wake.notify_one();
}

AudioOutput::AudioOutput(std::shared_ptr<detail::OutputCore> core) : core_(std::move(core)) {}

namespace {

// The output thread, with the device closed until the first sink.
Result<std::shared_ptr<detail::OutputCore>> open_core() {
  auto core = std::make_shared<detail::OutputCore>();
  try {
    core->thread = std::thread([raw_core = core.get()] { raw_core->run(); });
  } catch (const std::system_error& e) {
    return Failure{e.what()};
  }
  return core;
}

// Sinks may outlive the handle; they find it closing and play nothing.
void close_core(detail::OutputCore& core) {
  {
    std::lock_guard lock(core.mutex);
    core.closing = true;
  }
  core.wake.notify_all();
  if (core.thread.joinable()) core.thread.join();
  core.pcm.reset();
}

}  // namespace

Result<std::unique_ptr<AudioOutput>> AudioOutput::open_default() {
  // Told now, at start, whether there is a device at all; only opened, not
  // configured, which would make a sound server's stream.
  if (auto present = detail::find_device(); !present) return present.error();
  auto core = open_core();
  if (!core) return core.error();
  return std::unique_ptr<AudioOutput>(new AudioOutput(std::move(*core)));
}

AudioOutput::~AudioOutput() {
  if (core_) close_core(*core_);
}

Result<std::unique_ptr<Sink>> AudioOutput::create_sink() {
  bool lost = false;
  {
    std::lock_guard lock(core_->mutex);
    lost = core_->lost;
  }
  if (lost) {
    // The lost handle is closed first: a device that came back may take
    // only one client.
    close_core(*core_);
    auto reopened = open_core();
    if (!reopened) return reopened.error();
    core_ = std::move(*reopened);
  }
  std::lock_guard lock(core_->mutex);
  if (!core_->pcm) {
    // Under the lock, which the output thread, idle while the device is
    // closed, takes only to wait on.
    auto device = detail::open_device();
    if (!device) return device.error();
    core_->pcm = std::move(device->pcm);
    core_->format = device->format;
  }
  auto sink = std::make_shared<detail::SinkCore>();
  core_->sinks.push_back(sink);
  return std::unique_ptr<Sink>(new Sink(core_, std::move(sink)));
}

unsigned AudioOutput::sample_rate() const { return core_->format.rate; }
unsigned AudioOutput::channels() const { return core_->format.channels; }

namespace {

std::chrono::nanoseconds duration_of(snd_pcm_uframes_t frames, unsigned rate) {
  if (rate == 0) return {};
  return std::chrono::nanoseconds(static_cast<std::int64_t>(frames * 1'000'000'000ULL / rate));
}

}  // namespace

std::chrono::nanoseconds AudioOutput::period() const {
  return duration_of(core_->format.period, core_->format.rate);
}

std::chrono::nanoseconds AudioOutput::buffer() const {
  return duration_of(core_->format.buffer, core_->format.rate);
}

}  // namespace brrap
