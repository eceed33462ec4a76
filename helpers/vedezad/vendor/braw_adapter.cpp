// The seam of braw_sdk.hpp over Blackmagic's RAW SDK. Built only against the SDK a build is given;
// each call is the SDK's own, with its HRESULT passed on as the status (0 is S_OK). Every SDK
// object is held by one wrapper that releases it when dropped. On Linux the SDK's texts are
// plain UTF-8 C strings, which is all `cfString` is left to cut.
#include <BlackmagicRawAPI.h>

#include <memory>

#include "vendor/vendor_sdks.hpp"

namespace quenwick_vedezad {

namespace {

// Failure codes have the top bit set and come out negative: E_FAIL, 0x80004005, becomes
// -2147467259. Code here compares with 0 and not by sign, so S_FALSE, which is 1, doesn't count as
// success.
int status(HRESULT result) { return static_cast<int>(result); }

// Copies the text, so the result doesn't depend on how long the SDK keeps its buffer. Null stays
// distinct from an empty text.
std::optional<std::string> text(const char* s) {
  if (s == nullptr) return std::nullopt;
  return std::string(s);
}

// Our variant from the SDK's, and back for values this helper sets.
BrawVariant fromSdk(const Variant& v) {
  BrawVariant out;
  out.type = static_cast<int>(v.vt);
  // `vt` says which member of the union holds the value. A kind not listed still passes on its
  // type number, with the value fields left as constructed.
  switch (v.vt) {
    case blackmagicRawVariantTypeU8: out.integer = v.uiVal; break;
    case blackmagicRawVariantTypeS16: out.integer = v.iVal; break;
    case blackmagicRawVariantTypeU16: out.integer = v.uiVal; break;
    case blackmagicRawVariantTypeS32: out.integer = v.intVal; break;
    case blackmagicRawVariantTypeU32: out.integer = v.uintVal; break;
    case blackmagicRawVariantTypeFloat32: out.real = v.fltVal; break;
    case blackmagicRawVariantTypeFloat64: out.real = v.dblVal; break;
    case blackmagicRawVariantTypeString: out.text = v.bstrVal != nullptr ? v.bstrVal : ""; break;
    default: break;
  }
  return out;
}

// Owns one SDK job and travels through the SDK as that job's user data. The user data is a bare
// pointer, so the wrapper has to stay alive, at the same address, from submission until the
// callback picks it up with `of`.
class RawJob final : public BrawJob {
 public:
  // Takes the job's reference, and marks the job as ours so that the callback finds this wrapper.
  explicit RawJob(IBlackmagicRawJob* job) : job_(job) { job_->SetUserData(this); }
  ~RawJob() override { job_->Release(); }
  // Once the job is on its way, the callback makes a new owner from the user data. The submitter
  // must then let go of its own `unique_ptr` without deleting the wrapper, or it would be freed
  // twice.
  int submit() override { return status(job_->Submit()); }

  // The wrapper of a job that comes back to the callback.
  static std::unique_ptr<BrawJob> of(IBlackmagicRawJob* job) {
    void* ours = nullptr;
    if (job == nullptr || job->GetUserData(&ours) != S_OK || ours == nullptr) return nullptr;
    // Takes ownership, so this may run only once per job. The cast names `RawJob` because that is
    // the pointer type the constructor stored; a `void*` has to go back to the same type before it
    // converts to the base.
    return std::unique_ptr<BrawJob>(static_cast<RawJob*>(ours));
  }

 private:
  IBlackmagicRawJob* job_;
};

class RawAttributes final : public BrawAttributes {
 public:
  explicit RawAttributes(IBlackmagicRawClipProcessingAttributes* attributes) : attributes_(attributes) {}
  ~RawAttributes() override { attributes_->Release(); }
  IBlackmagicRawClipProcessingAttributes* get() const { return attributes_; }

  int allowed_values(std::uint32_t attribute, BrawVariant* values, std::uint32_t& count, bool& read_only) override {
    const auto which = static_cast<BlackmagicRawClipProcessingAttribute>(attribute);
    // Callers ask twice: first with null `values` to learn the count, then with an array of that
    // many. On the second call `count` goes in as the room available and comes back as the SDK
    // left it.
    if (values == nullptr) return status(attributes_->GetClipAttributeList(which, nullptr, &count, &read_only));
    std::vector<Variant> list(count);
    // Each entry is initialised first, so that `VariantClear` below is valid even for entries the
    // SDK never filled.
    for (auto& v : list) VariantInit(&v);
    const int result = status(attributes_->GetClipAttributeList(which, list.data(), &count, &read_only));
    // Bounded by both numbers: if there was room for 2 and the SDK reports 5, only 2 are copied.
    // After a failure the caller's array is left untouched.
    for (std::uint32_t i = 0; i < count && i < list.size(); ++i) {
      if (result == 0) values[i] = fromSdk(list[i]);
    }
    // `fromSdk` has already copied the texts, so the SDK's strings can be freed here, on failure
    // as well as on success.
    for (auto& v : list) VariantClear(&v);
    return result;
  }

  int set(std::uint32_t attribute, const BrawVariant& value) override {
    // The helper only ever sets one of the attribute's own allowed texts.
    Variant v;
    VariantInit(&v);
    v.vt = blackmagicRawVariantTypeString;
    // Borrows the buffer of `value.text`, which stays valid because the caller's value outlives
    // this call.
    v.bstrVal = value.text.c_str();
    const int result =
        status(attributes_->SetClipAttribute(static_cast<BlackmagicRawClipProcessingAttribute>(attribute), &v));
    v.bstrVal = nullptr;  // ours, not the SDK's to free
    return result;
  }

 private:
  IBlackmagicRawClipProcessingAttributes* attributes_;
};

// Borrows the frame and never releases it, unlike the job and clip wrappers. It is built on the
// stack of `ReadComplete`, so a pointer to it must not be kept after that callback returns.
class RawFrame final : public BrawFrame {
 public:
  explicit RawFrame(IBlackmagicRawFrame* frame) : frame_(frame) {}
  int set_resource_format(std::uint32_t format) override {
    return status(frame_->SetResourceFormat(static_cast<BlackmagicRawResourceFormat>(format)));
  }
  int set_resolution_scale(std::uint32_t scale) override {
    return status(frame_->SetResolutionScale(static_cast<BlackmagicRawResolutionScale>(scale)));
  }
  int decode_and_process_job(BrawAttributes* clip_attributes, std::unique_ptr<BrawJob>& job) override {
    IBlackmagicRawJob* raw = nullptr;
    // The cast is unchecked, so the attributes must come from `RawClip::clone_attributes`. Null is
    // allowed and passes no attributes of our own.
    auto* attributes = clip_attributes != nullptr ? static_cast<RawAttributes*>(clip_attributes)->get() : nullptr;
    const int result = status(frame_->CreateJobDecodeAndProcessFrame(attributes, nullptr, &raw));
    // The wrapper is made whenever the SDK handed back an object, whatever the status, so that its
    // reference is released. With no object, the caller's pointer stays as it was. The other
    // creating calls below follow the same rule.
    if (raw != nullptr) job = std::make_unique<RawJob>(raw);
    return result;
  }

 private:
  IBlackmagicRawFrame* frame_;
};

// Borrowed like `RawFrame`: the image is not released here, and the wrapper ends with
// `ProcessComplete`. Pixels needed later have to be copied out during the callback.
class RawImage final : public BrawProcessedImage {
 public:
  explicit RawImage(IBlackmagicRawProcessedImage* image) : image_(image) {}
  int width(std::uint32_t& width) const override { return status(image_->GetWidth(&width)); }
  int height(std::uint32_t& height) const override { return status(image_->GetHeight(&height)); }
  int resource(const void*& pixels) const override {
    void* p = nullptr;
    const int result = status(image_->GetResource(&p));
    pixels = p;
    return result;
  }
  int resource_size(std::uint32_t& bytes) const override { return status(image_->GetResourceSizeBytes(&bytes)); }

 private:
  IBlackmagicRawProcessedImage* image_;
};

// The SDK's callback object for one of ours. It isn't reference counted: it lives on the frames
// command's stack for as long as it is set on the codec.
class RawCallback final : public IBlackmagicRawCallback {
 public:
  explicit RawCallback(BrawSdkCallback& ours) : ours_(ours) {}

  // The first half of a frame's path: a finished read job arrives here, and the receiver can use
  // the frame to create and submit the decode job, whose result arrives in `ProcessComplete`.
  // Ownership of the finished job passes to the receiver.
  void ReadComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawFrame* frame) override {
    RawFrame wrapped(frame);
    ours_.read_complete(RawJob::of(job), status(result), frame != nullptr ? &wrapped : nullptr);
  }
  void ProcessComplete(IBlackmagicRawJob* job, HRESULT result, IBlackmagicRawProcessedImage* image) override {
    RawImage wrapped(image);
    // The wrapper is built even around a null image, which is harmless because its constructor
    // only stores the pointer. The receiver gets null in that case and so never calls through it.
    ours_.process_complete(RawJob::of(job), status(result), image != nullptr ? &wrapped : nullptr);
  }
  // The jobs created in this adapter report through the two methods above. A new kind of job that
  // ended in one of these would also need `RawJob::of`, or its wrapper would never be freed.
  void DecodeComplete(IBlackmagicRawJob*, HRESULT) override {}
  void TrimProgress(IBlackmagicRawJob*, float) override {}
  void TrimComplete(IBlackmagicRawJob*, HRESULT) override {}
  void SidecarMetadataParseWarning(IBlackmagicRawClip*, const char*, uint32_t, const char*) override {}
  void SidecarMetadataParseError(IBlackmagicRawClip*, const char*, uint32_t, const char*) override {}
  void PreparePipelineComplete(void*, HRESULT) override {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, LPVOID*) override { return E_NOTIMPL; }
  // Constant counts mean that the SDK's `Release` can't delete this object; its owner is
  // `RawCodec::callback_`.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

 private:
  BrawSdkCallback& ours_;
};

class RawIterator final : public BrawMetadataIterator {
 public:
  explicit RawIterator(IBlackmagicRawMetadataIterator* items) : items_(items) {}
  ~RawIterator() override { items_->Release(); }
  int key(std::optional<std::string>& key) override {
    const char* k = nullptr;
    const int result = status(items_->GetKey(&k));
    // Copied at once, so the key remains usable after `next` moves the iterator on.
    key = text(k);
    return result;
  }
  int value(BrawVariant& value) override {
    Variant v;
    VariantInit(&v);
    const int result = status(items_->GetData(&v));
    // Converted before `VariantClear` frees any string that the SDK put in `v`. On failure the
    // caller's value keeps what it had.
    if (result == 0) value = fromSdk(v);
    VariantClear(&v);
    return result;
  }
  int next() override { return status(items_->Next()); }

 private:
  IBlackmagicRawMetadataIterator* items_;
};

// Holds a reference of its own, got through `QueryInterface`, and releases it separately from the
// clip's.
class RawAudio final : public BrawAudio {
 public:
  explicit RawAudio(IBlackmagicRawClipAudio* audio) : audio_(audio) {}
  ~RawAudio() override { audio_->Release(); }
  int bit_depth(std::uint32_t& bits) override { return status(audio_->GetAudioBitDepth(&bits)); }
  int channel_count(std::uint32_t& channels) override { return status(audio_->GetAudioChannelCount(&channels)); }
  int sample_rate(std::uint32_t& rate) override { return status(audio_->GetAudioSampleRate(&rate)); }
  int sample_count(std::uint64_t& frames) override { return status(audio_->GetAudioSampleCount(&frames)); }
  // `buffer_size` is in bytes and `max_frames` in sample frames, so the two have to agree: 48000
  // frames of 2 channels at 24 bits need 288000 bytes. `first` becomes signed for the SDK, so it
  // must fit in 63 bits.
  int read(std::uint64_t first, void* buffer, std::uint32_t buffer_size, std::uint32_t max_frames,
           std::uint32_t& frames_read, std::uint32_t& bytes_read) override {
    return status(audio_->GetAudioSamples(static_cast<int64_t>(first), buffer, buffer_size, max_frames, &frames_read,
                                          &bytes_read));
  }

 private:
  IBlackmagicRawClipAudio* audio_;
};

class RawClip final : public BrawClip {
 public:
  explicit RawClip(IBlackmagicRawClip* clip) : clip_(clip) {}
  ~RawClip() override { clip_->Release(); }
  int width(std::uint32_t& width) override { return status(clip_->GetWidth(&width)); }
  int height(std::uint32_t& height) override { return status(clip_->GetHeight(&height)); }
  int frame_rate(float& rate) override { return status(clip_->GetFrameRate(&rate)); }
  int frame_count(std::uint64_t& frames) override { return status(clip_->GetFrameCount(&frames)); }
  int timecode(std::uint64_t frame, std::optional<std::string>& timecode) override {
    const char* t = nullptr;
    const int result = status(clip_->GetTimecodeForFrame(frame, &t));
    timecode = text(t);
    return result;
  }
  int camera_type(std::optional<std::string>& type) override {
    const char* t = nullptr;
    const int result = status(clip_->GetCameraType(&t));
    type = text(t);
    return result;
  }
  int metadata(std::unique_ptr<BrawMetadataIterator>& items) override {
    IBlackmagicRawMetadataIterator* raw = nullptr;
    const int result = status(clip_->GetMetadataIterator(&raw));
    if (raw != nullptr) items = std::make_unique<RawIterator>(raw);
    return result;
  }
  // The clone is separate from the clip: values set on it take effect for a frame only when it is
  // passed to `decode_and_process_job`.
  int clone_attributes(std::unique_ptr<BrawAttributes>& attributes) override {
    IBlackmagicRawClipProcessingAttributes* raw = nullptr;
    const int result = status(clip_->CloneClipProcessingAttributes(&raw));
    if (raw != nullptr) attributes = std::make_unique<RawAttributes>(raw);
    return result;
  }
  // Only creates the job; nothing is read until `submit`, and the frame then arrives in
  // `read_complete`.
  int read_job(std::uint64_t frame, std::unique_ptr<BrawJob>& job) override {
    IBlackmagicRawJob* raw = nullptr;
    const int result = status(clip_->CreateJobReadFrame(frame, &raw));
    if (raw != nullptr) job = std::make_unique<RawJob>(raw);
    return result;
  }
  int audio(std::unique_ptr<BrawAudio>& audio) override {
    IBlackmagicRawClipAudio* raw = nullptr;
    // Sound is a second interface on the clip object. If the clip doesn't offer it, the status is
    // not 0 and `audio` is left as it was.
    const int result = status(clip_->QueryInterface(IID_IBlackmagicRawClipAudio, reinterpret_cast<LPVOID*>(&raw)));
    if (raw != nullptr) audio = std::make_unique<RawAudio>(raw);
    return result;
  }

 private:
  IBlackmagicRawClip* clip_;
};

class RawCodec final : public BrawCodec {
 public:
  explicit RawCodec(IBlackmagicRaw* codec) : codec_(codec) {}
  ~RawCodec() override {
    // The callback is taken off the codec before the release. `callback_` is destroyed only after
    // this body, so the SDK no longer holds its address by then.
    codec_->SetCallback(nullptr);
    codec_->Release();
  }
  int open_clip(const std::string& path, std::unique_ptr<BrawClip>& clip) override {
    IBlackmagicRawClip* raw = nullptr;
    const int result = status(codec_->OpenClip(path.c_str(), &raw));
    if (raw != nullptr) clip = std::make_unique<RawClip>(raw);
    return result;
  }
  int set_callback(BrawSdkCallback* callback) override {
    // The codec keeps only a bare pointer, so the wrapper is stored here to keep it alive. The
    // wrapper in turn refers to the caller's callback, which must live for as long as it is set.
    // Null removes the callback.
    callback_ = callback != nullptr ? std::make_unique<RawCallback>(*callback) : nullptr;
    return status(codec_->SetCallback(callback_.get()));
  }
  // Blocks until the submitted jobs have finished, so their callbacks have run by the time it
  // returns.
  int flush() override { return status(codec_->FlushJobs()); }

 private:
  IBlackmagicRaw* codec_;
  std::unique_ptr<RawCallback> callback_;
};

class RawFactory final : public BrawFactory {
 public:
  explicit RawFactory(IBlackmagicRawFactory* factory) : factory_(factory) {}
  ~RawFactory() override { factory_->Release(); }
  int create_codec(std::unique_ptr<BrawCodec>& codec) override {
    IBlackmagicRaw* raw = nullptr;
    const int result = status(factory_->CreateCodec(&raw));
    if (raw != nullptr) codec = std::make_unique<RawCodec>(raw);
    return result;
  }

 private:
  IBlackmagicRawFactory* factory_;
};

class RawSdk final : public BrawSdk {
 public:
  std::unique_ptr<BrawFactory> factory_from(const std::string& folder) override {
    IBlackmagicRawFactory* factory = CreateBlackmagicRawFactoryInstanceFromPath(folder.c_str());
    // Null means that no factory could be had from this folder, so the caller can try another one.
    if (factory == nullptr) return nullptr;
    return std::make_unique<RawFactory>(factory);
  }
};

}  // namespace

// Built on the first call and shared by all callers; it holds no state of its own.
BrawSdk& vendorBraw() {
  static RawSdk sdk;
  return sdk;
}

}  // namespace quenwick_vedezad
