/*
 * Plays the Blackmagic RAW SDK in memory, answering from the clip descriptions that a `BrawDouble`
 * holds. A factory makes a codec, the codec opens clips, and a clip makes read jobs; a submitted
 * job is queued on the codec, whose one worker thread runs it and calls the callback. A read hands
 * over a frame, from which the callback can make a process job that goes through the same queue
 * and ends in an image. The objects refer to the `BrawDouble` and its descriptions without owning
 * them, so both must outlive them. What the tests inspect is recorded there under `sdk.mutex`.
 */
#include "braw_double.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>

namespace quenwick_vedezad::testing {

namespace {

// Counts itself among the SDK's live objects from construction to release.
struct Counted {
  explicit Counted(BrawDouble& sdk) : sdk(sdk) { ++sdk.live; }
  // Copying is ruled out so that each count up has exactly one count down; a leaked object shows
  // as a count that doesn't return to where it was.
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { --sdk.live; }
  BrawDouble& sdk;
};

// Declared ahead because a job refers to its codec, while `submit` can only be defined once the
// codec's members are known.
class DoubleCodec;

// One class serves both steps; `format` and `scale` matter only to a process job. After `submit`
// the codec owns the job and deletes it or hands it to the callback, so the submitter must give up
// its own pointer without deleting.
class DoubleJob final : public BrawJob, public Counted {
 public:
  enum class Kind { read, process };
  DoubleJob(BrawDouble& sdk, DoubleCodec& codec, const BrawDoubleClip& clip, Kind kind, std::uint64_t index,
            std::uint32_t format = 0, std::uint32_t scale = 0)
      : Counted(sdk), codec(codec), clip(clip), kind(kind), index(index), format(format), scale(scale) {}
  int submit() override;

  DoubleCodec& codec;
  const BrawDoubleClip& clip;
  Kind kind;
  std::uint64_t index;
  std::uint32_t format;
  std::uint32_t scale;
};

// Lives on the worker's stack for the length of `read_complete` and refers to the read job. A
// callback must therefore make the process job before it lets go of either.
class DoubleFrame final : public BrawFrame {
 public:
  explicit DoubleFrame(DoubleJob& read) : read_(read) {}
  int set_resource_format(std::uint32_t format) override {
    format_ = format;
    return 0;
  }
  int set_resolution_scale(std::uint32_t scale) override {
    scale_ = scale;
    return 0;
  }
  int decode_and_process_job(BrawAttributes*, std::unique_ptr<BrawJob>& job) override {
    // Format and scale are copied into the job now, so later changes to the frame don't reach it.
    // Without any setting the scale is full.
    job = std::make_unique<DoubleJob>(read_.sdk, read_.codec, read_.clip, DoubleJob::Kind::process, read_.index,
                                      format_, scale_);
    return 0;
  }

 private:
  DoubleJob& read_;
  std::uint32_t format_ = 0;
  std::uint32_t scale_ = kBrawScaleFull;
};

class DoubleImage final : public BrawProcessedImage {
 public:
  explicit DoubleImage(const DoubleJob& job) {
    const std::uint32_t divisor = brawDivisor(job.scale);
    width_ = job.clip.width / divisor;
    height_ = job.clip.height / divisor;
    // Four bytes per pixel after scaling: a 1920x1080 clip at divisor 2 gives 960 * 540 * 4 =
    // 2073600 bytes.
    std::size_t bytes = std::size_t{width_} * height_ * 4;
    // One byte less than the stated size needs, for clips that list this frame as short.
    if (job.clip.short_images.contains(job.index)) --bytes;
    const Rgb colour = brawColour(job.index);
    pixels_.resize(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
      const std::uint8_t channel[4] = {colour.r, colour.g, colour.b, 0};  // the fourth byte is never read
      pixels_[i] = channel[i % 4];
    }
    // Replaces only the reported size. The buffer keeps the length worked out above, so the two
    // can disagree.
    if (const auto odd = job.clip.odd_sizes.find(job.index); odd != job.clip.odd_sizes.end()) {
      width_ = odd->second.first;
      height_ = odd->second.second;
    }
  }
  int width(std::uint32_t& width) const override {
    width = width_;
    return 0;
  }
  int height(std::uint32_t& height) const override {
    height = height_;
    return 0;
  }
  int resource(const void*& pixels) const override {
    // The pointer holds only while the image lives, which in `run` ends when `process_complete`
    // returns.
    pixels = pixels_.data();
    return 0;
  }
  int resource_size(std::uint32_t& bytes) const override {
    bytes = static_cast<std::uint32_t>(pixels_.size());
    return 0;
  }

 private:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> pixels_;
};

class DoubleCodec final : public BrawCodec, public Counted {
 public:
  // Starts the thread at once. `worker_` is the last member, so the mutex, conditions and queue
  // exist before `work` uses them.
  explicit DoubleCodec(BrawDouble& sdk) : Counted(sdk), worker_([this] { work(); }) {}
  // The job being run is finished first, since `join` waits for it; jobs still queued are deleted
  // without a callback. It must not run on the worker itself, as a thread can't join itself.
  ~DoubleCodec() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    worker_.join();
    for (DoubleJob* job : queue_) delete job;
  }

  int open_clip(const std::string& path, std::unique_ptr<BrawClip>& clip) override;

  int set_callback(BrawSdkCallback* callback) override {
    std::lock_guard lock(mutex_);
    callback_ = callback;
    return 0;
  }

  int flush() override {
    std::unique_lock lock(mutex_);
    // `busy_` stays true during a callback, so a process job submitted from `read_complete` is
    // queued before the wait can end, and one flush covers both steps. Called from a callback, it
    // would wait forever.
    idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
    return 0;
  }

  void enqueue(DoubleJob* job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(job);
    }
    wake_.notify_all();
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // Checked before the queue, so stopping leaves the remaining jobs to the destructor.
      if (stopping_) return;
      std::unique_ptr<BrawJob> job(queue_.front());
      queue_.pop_front();
      busy_ = true;
      BrawSdkCallback* callback = callback_;
      // The callback may submit another job, and `enqueue` takes this mutex; holding it here would
      // deadlock.
      lock.unlock();
      run(std::move(job), callback);
      lock.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }

  void run(std::unique_ptr<BrawJob> job, BrawSdkCallback* callback) {
    auto& ours = static_cast<DoubleJob&>(*job);
    // With no callback set the job is dropped unrun, and `job` deletes it on return.
    if (callback == nullptr) return;
    sdk.note_callback_thread();
    if (ours.kind == DoubleJob::Kind::read) {
      DoubleFrame frame(ours);
      // A bad read still completes and passes a frame, only with a result other than 0.
      const int result = ours.clip.bad_reads.contains(ours.index) ? 7 : 0;
      callback->read_complete(std::move(job), result, &frame);
      return;
    }
    {
      // One lock for both lists keeps their entries paired by position. It is released before the
      // callback, which may call code that locks `sdk.mutex` again.
      std::lock_guard lock(sdk.mutex);
      sdk.scales.push_back(ours.scale);
      sdk.formats.push_back(ours.format);
    }
    DoubleImage image(ours);
    callback->process_complete(std::move(job), 0, &image);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<DoubleJob*> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  BrawSdkCallback* callback_ = nullptr;
  std::thread worker_;
};

int DoubleJob::submit() {
  codec.enqueue(this);
  return 0;
}

class DoubleIterator final : public BrawMetadataIterator, public Counted {
 public:
  DoubleIterator(BrawDouble& sdk, const std::vector<std::pair<std::string, BrawVariant>>& items)
      : Counted(sdk), items_(items) {}
  int key(std::optional<std::string>& key) override {
    if (at_ >= items_.size()) return 1;
    key = items_[at_].first;
    return 0;
  }
  int value(BrawVariant& value) override {
    if (at_ >= items_.size()) return 1;
    value = items_[at_].second;
    return 0;
  }
  // With two items the first call gives 0 and the second 1; after that `key` and `value` fail too.
  int next() override { return ++at_ < items_.size() ? 0 : 1; }

 private:
  const std::vector<std::pair<std::string, BrawVariant>>& items_;
  std::size_t at_ = 0;
};

class DoubleAttributes final : public BrawAttributes, public Counted {
 public:
  DoubleAttributes(BrawDouble& sdk, const std::map<std::uint32_t, BrawDoubleAttribute>& attributes)
      : Counted(sdk), attributes_(attributes) {}
  int allowed_values(std::uint32_t attribute, BrawVariant* values, std::uint32_t& count, bool& read_only) override {
    const auto it = attributes_.find(attribute);
    if (it == attributes_.end()) return 1;
    read_only = it->second.read_only;
    const auto& allowed = it->second.allowed;
    // Called in two steps: with null `values` it reports how many there are, then with a buffer it
    // takes `count` as the capacity and lowers it to what was copied. With 3 allowed values and
    // room for 2, it copies 2.
    if (values == nullptr) {
      count = static_cast<std::uint32_t>(allowed.size());
      return 0;
    }
    count = std::min(count, static_cast<std::uint32_t>(allowed.size()));
    std::copy_n(allowed.begin(), count, values);
    return 0;
  }
  int set(std::uint32_t attribute, const BrawVariant& value) override {
    std::lock_guard lock(sdk.mutex);
    // Keeps only the text, and the latest one per attribute. The record belongs to the whole
    // `BrawDouble`, so attributes cloned from different clips write to the same place.
    sdk.attributes_set[attribute] = value.text;
    return 0;
  }

 private:
  const std::map<std::uint32_t, BrawDoubleAttribute>& attributes_;
};

class DoubleAudio final : public BrawAudio, public Counted {
 public:
  DoubleAudio(BrawDouble& sdk, const BrawDoubleAudio& audio) : Counted(sdk), audio_(audio) {}
  int bit_depth(std::uint32_t& bits) override {
    bits = audio_.bits;
    return 0;
  }
  int channel_count(std::uint32_t& channels) override {
    channels = audio_.channels;
    return 0;
  }
  int sample_rate(std::uint32_t& rate) override {
    rate = audio_.rate;
    return 0;
  }
  int sample_count(std::uint64_t& frames) override {
    frames = audio_.samples;
    return 0;
  }
  int read(std::uint64_t first, void* buffer, std::uint32_t buffer_size, std::uint32_t max_frames,
           std::uint32_t& frames_read, std::uint32_t& bytes_read) override {
    if (audio_.fails_from && first >= *audio_.fails_from) return 1;
    const std::uint32_t sample_bytes = audio_.bits / 8;
    // The inner minimum keeps the subtraction from going below zero. With 100 samples, a read of
    // 48 from 90 gives 10 frames, and one from 120 gives 0 frames and still succeeds.
    const std::uint64_t frames = std::min<std::uint64_t>(max_frames, audio_.samples - std::min(first, audio_.samples));
    const std::uint64_t bytes = frames * sample_bytes * audio_.channels;
    // A buffer that is too small fails the whole read; nothing is cut short or written.
    if (bytes > buffer_size) return 2;
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::uint64_t f = 0; f < frames; ++f) {
      for (std::uint32_t c = 0; c < audio_.channels; ++c) {
        const std::uint32_t sample = brawSample(first + f, c);
        // Low byte first, interleaved by channel: at 24 bits the lowest three bytes of the sample
        // are used.
        for (std::uint32_t b = 0; b < sample_bytes; ++b) *out++ = static_cast<unsigned char>(sample >> (8 * b));
      }
    }
    frames_read = static_cast<std::uint32_t>(frames);
    // The samples are delivered either way; only the reported byte count becomes 0.
    bytes_read = audio_.reports_bytes ? static_cast<std::uint32_t>(bytes) : 0;
    return 0;
  }

 private:
  const BrawDoubleAudio& audio_;
};

class DoubleClip final : public BrawClip, public Counted {
 public:
  DoubleClip(BrawDouble& sdk, DoubleCodec& codec, const BrawDoubleClip& clip)
      : Counted(sdk), codec_(codec), clip_(clip) {}
  int width(std::uint32_t& width) override {
    width = clip_.width;
    return 0;
  }
  int height(std::uint32_t& height) override {
    height = clip_.height;
    return 0;
  }
  int frame_rate(float& rate) override {
    rate = clip_.fps;
    return 0;
  }
  int frame_count(std::uint64_t& frames) override {
    frames = clip_.frames;
    return 0;
  }
  int timecode(std::uint64_t frame, std::optional<std::string>& timecode) override {
    // Only the first frame has a timecode; any other index fails even when the clip has one.
    if (frame != 0 || !clip_.timecode) return 1;
    timecode = clip_.timecode;
    return 0;
  }
  int camera_type(std::optional<std::string>& type) override {
    if (!clip_.camera_type) return 1;
    type = clip_.camera_type;
    return 0;
  }
  int metadata(std::unique_ptr<BrawMetadataIterator>& items) override {
    // Missing metadata fails here, while an empty list gives an iterator whose first `key` fails.
    if (!clip_.metadata) return 1;
    items = std::make_unique<DoubleIterator>(sdk, *clip_.metadata);
    return 0;
  }
  int clone_attributes(std::unique_ptr<BrawAttributes>& attributes) override {
    attributes = std::make_unique<DoubleAttributes>(sdk, clip_.attributes);
    return 0;
  }
  int read_job(std::uint64_t frame, std::unique_ptr<BrawJob>& job) override {
    {
      std::lock_guard lock(sdk.mutex);
      // Recorded when the job is made, so a read that is never submitted is listed too.
      sdk.reads.push_back(frame);
    }
    job = std::make_unique<DoubleJob>(sdk, codec_, clip_, DoubleJob::Kind::read, frame);
    return 0;
  }
  int audio(std::unique_ptr<BrawAudio>& audio) override {
    if (!clip_.audio) return 1;
    audio = std::make_unique<DoubleAudio>(sdk, *clip_.audio);
    return 0;
  }

 private:
  DoubleCodec& codec_;
  const BrawDoubleClip& clip_;
};

// The path must equal a key of `sdk.clips` exactly. The clip refers to that entry, which has to
// stay in place while the clip is in use.
int DoubleCodec::open_clip(const std::string& path, std::unique_ptr<BrawClip>& clip) {
  const auto it = sdk.clips.find(path);
  if (it == sdk.clips.end()) return 1;
  clip = std::make_unique<DoubleClip>(sdk, *this, it->second);
  return 0;
}

class DoubleFactory final : public BrawFactory, public Counted {
 public:
  explicit DoubleFactory(BrawDouble& sdk) : Counted(sdk) {}
  int create_codec(std::unique_ptr<BrawCodec>& codec) override {
    if (sdk.codec_fails) return 1;
    codec = std::make_unique<DoubleCodec>(sdk);
    return 0;
  }
};

}  // namespace

std::unique_ptr<BrawFactory> BrawDouble::factory_from(const std::string& folder) {
  // Noted before the lookup, so folders without a library are recorded as well, in the order
  // asked.
  folders_asked.push_back(folder);
  if (!library_folders.contains(folder)) return nullptr;
  return std::make_unique<DoubleFactory>(*this);
}

std::set<std::thread::id> BrawDouble::callback_threads() const {
  // Returns a copy made under the lock, so the caller can look through it while a worker adds ids.
  std::lock_guard lock(mutex);
  return callback_threads_;
}

void BrawDouble::note_callback_thread() {
  std::lock_guard lock(mutex);
  callback_threads_.insert(std::this_thread::get_id());
}

}  // namespace quenwick_vedezad::testing
