/*
 * Holds the in-memory form of three message contents, filled by the Process methods of
 * TElPKCS7Message and read by its Save methods. Digested content is a plain byte array, whereas
 * compressed and timestamped content is a list of data sources that can be joined on demand.
 * Object identifiers and strings are stored as content octets without their ASN.1 header. Setters
 * check nothing, so a value that breaks the format shows up only in the written message.
 */
#pragma once
// DigestedData, CompressedData (zlib, content already compressed) and
// TimeStampedData contents. Containers only: nothing is hashed or
// compressed here.
#include <cstdint>
#include <memory>
#include <vector>

#include "pki/cms/pkcs7/pkcs7_constants.h"

namespace ovik {

// Only declared here, because pkcs7_message.h itself includes this header.
class TElPKCS7Message;

// Digest is stored as read or set; changing Content does not update it.
class TElPKCS7DigestedData {
public:
  // Written as it stands, while the reader accepts 0 alone.
  uint8_t Version = 0;
  ByteArray DigestAlgorithm;
  ByteArray DigestAlgorithmParams;
  // eContentType; empty means id-data.
  ByteArray ContentType;
  ByteArray Content;
  ByteArray Digest;
  // Whether the digest algorithm is written with NULL parameters when it has
  // none; the reader keeps the form it met, so a message comes back unchanged.
  bool DigestAlgorithmWithNull = true;
};

class TElPKCS7CompressedData {
public:
  explicit TElPKCS7CompressedData(TElPKCS7Message* Owner = nullptr) : FMessage(Owner) {}

  int32_t GetVersion() const noexcept { return FVersion; }
  const ByteArray& GetContentType() const noexcept { return FContentType; }
  void SetContentType(ByteSpan Value) { FContentType = ToByteArray(Value); }
  int32_t GetFragmentSize() const noexcept { return FFragmentSize; }
  // Largest segment in octets when writing. Zero or less writes a single OCTET STRING, and reading
  // an unsegmented message sets it to 0.
  void SetFragmentSize(int32_t Value) noexcept { FFragmentSize = Value; }
  void AddCompressedContentPart(const TElASN1DataSource* Source) { FParts.Add(Source); }
  void ClearCompressedContentParts() { FParts.Clear(); }
  int32_t GetCompressedContentPartCount() const { return FParts.GetCount(); }
  TElASN1DataSource* GetCompressedContentPart(int32_t Index) const { return FParts.Find(Index); }
  // Builds the whole content in memory on each call; for large streams go through the parts
  // instead.
  ByteArray GetCompressedContent() const { return FParts.Joined(); }
  TElASN1DataSource* GetDataSource() { return FParts.First(); }
  TElPKCS7ContentParts& Parts() noexcept { return FParts; }
  TElPKCS7Message* GetMessage() const noexcept { return FMessage; }

private:
  // The message sets the version and the fragment size directly while reading; the version has no
  // public setter.
  friend class TElPKCS7Message;
  // Not owned; may be null.
  TElPKCS7Message* FMessage;
  int32_t FVersion = 0;
  ByteArray FContentType;
  int32_t FFragmentSize = 0x10000;
  TElPKCS7ContentParts FParts;
};

class TElPKCS7TimestampAndCRL {
public:
  const ByteArray& GetEncodedTimestamp() const noexcept { return FEncodedTimestamp; }
  void SetEncodedTimestamp(ByteSpan Value) { FEncodedTimestamp = ToByteArray(Value); }
  const ByteArray& GetEncodedCRL() const noexcept { return FEncodedCRL; }
  void SetEncodedCRL(ByteSpan Value) { FEncodedCRL = ToByteArray(Value); }
  const ByteArray& GetEncodedValue() const noexcept { return FEncodedValue; }
  void SetEncodedValue(ByteSpan Value) { FEncodedValue = ToByteArray(Value); }

private:
  ByteArray FEncodedTimestamp;
  ByteArray FEncodedCRL;
  // The whole entry as it was read. Setting a new timestamp or CRL does not refresh it, and the
  // writer does not use it.
  ByteArray FEncodedValue;
};

class TElPKCS7TimestampedData {
public:
  const ByteArray& GetDataURI() const noexcept { return FDataURI; }
  void SetDataURI(ByteSpan Value) { FDataURI = ToByteArray(Value); }
  bool GetHashProtected() const noexcept { return FHashProtected; }
  void SetHashProtected(bool Value) noexcept { FHashProtected = Value; }
  const ByteArray& GetFileName() const noexcept { return FFileName; }
  void SetFileName(ByteSpan Value) { FFileName = ToByteArray(Value); }
  const ByteArray& GetMediaType() const noexcept { return FMediaType; }
  void SetMediaType(ByteSpan Value) { FMediaType = ToByteArray(Value); }
  // Governs the hash flag, file name and media type. While it is false the writer skips them, and
  // a reader that meets no metadata leaves their old values in place, so test it before using
  // them.
  bool GetMetaDataAvailable() const noexcept { return FMetaDataAvailable; }
  void SetMetaDataAvailable(bool Value) noexcept { FMetaDataAvailable = Value; }

  // nullptr outside the list.
  TElPKCS7TimestampAndCRL* GetTimestamp(int32_t Index) const { return FTimestamps.Find(Index); }
  int32_t GetTimestampCount() const { return FTimestamps.GetCount(); }
  // Returns the index of the new entry, to be passed to GetTimestamp. The list owns the entry.
  int32_t AddTimestamp() { return FTimestamps.Add(); }
  bool RemoveTimestamp(int32_t Index) { return FTimestamps.Remove(Index); }
  void ClearTimestamps() { FTimestamps.Clear(); }

  void AddContentPart(const TElASN1DataSource* Source) { FParts.Add(Source); }
  void ClearContentParts() { FParts.Clear(); }
  int32_t GetContentPartCount() const { return FParts.GetCount(); }
  TElASN1DataSource* GetContentPart(int32_t Index) const { return FParts.Get(Index); }
  ByteArray GetContent() const { return FParts.Joined(); }
  TElASN1DataSource* GetDataSource() { return FParts.First(); }
  TElPKCS7ContentParts& Parts() noexcept { return FParts; }

private:
  ByteArray FDataURI;
  bool FHashProtected = false;
  ByteArray FFileName;
  ByteArray FMediaType;
  bool FMetaDataAvailable = false;
  TElPKCS7OwnedList<TElPKCS7TimestampAndCRL> FTimestamps;
  TElPKCS7ContentParts FParts;
};

// Copies the content of an EncapsulatedContentInfo-shaped element. Size is
// the capacity in and the content length out; too small a capacity gives
// false with the length needed.
bool ReadEncapsulatedContent(const TElASN1CustomTag* Tag, void* Buffer, int64_t& Size, ByteArray& ContentType);

}  // namespace ovik
