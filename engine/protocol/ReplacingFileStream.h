// A download destination that never harms the file it is meant to replace:
// the bytes go into a new file beside it, which takes the file's place only
// when Commit is called after the download completed. Without Commit the new
// file is removed and the old one stays as it was.
#pragma once

#include "FileStream.h"

#include <string>

class TReplacingFileStream : public TFileStream {
public:
  // Creates the new file beside target, in target's folder.
  // Throws EFCreateError ("Cannot create file "TARGET". REASON").
  explicit TReplacingFileStream(const std::string& target);
  // Removes the new file unless Commit has moved it into place.
  ~TReplacingFileStream() override;

  // Puts the new file in target's place; it keeps the permissions of the file
  // it replaces, or gets the ones that creating target would have given.
  // Throws EFCreateError when the file cannot be moved into place.
  void Commit();

private:
  std::string FTarget;
  bool FCommitted = false;
};
