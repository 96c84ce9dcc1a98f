// A download destination that never harms the file it is meant to replace:
// the bytes go into a new file beside it, which takes the file's place only
// when Commit is called after the download completed. Without Commit the new
// file is removed and the old one stays as it was.
//
// Both files are reached through an open handle of their folder, so a link
// swapped in for the folder after it was opened cannot move the bytes
// elsewhere, and the new file is made fresh (never an existing file or link).
#pragma once

#include "FileStream.h"
#include "IdFileDescriptor.h"

#include <string>

class TReplacingFileStream : public TFileStream {
public:
  // Creates the new file beside target, in target's folder.
  // Throws EFCreateError ("Cannot create file "TARGET". REASON").
  explicit TReplacingFileStream(const std::string& target);
  // Creates the new file in the open folder folder, to replace its entry
  // name; target names the file in messages.
  // Throws EFCreateError ("Cannot create file "TARGET". REASON").
  TReplacingFileStream(int folder, const std::string& name, const std::string& target);
  // Removes the new file unless Commit has moved it into place.
  ~TReplacingFileStream() override;

  // The folder of target, opened as named.
  // Throws EFCreateError ("Cannot create file "TARGET". REASON").
  static TIdFileDescriptor OpenFolderOf(const std::string& target);
  // The last part of target: its entry in that folder.
  static std::string NameOf(const std::string& target);

  // Puts the new file in target's place; it keeps the permission bits
  // (never set-user-ID or set-group-ID) of the plain file it replaces, or
  // gets the ones that creating target would have given.
  // Throws EFCreateError when the file cannot be moved into place.
  void Commit();

private:
  // The new file as it was made, before the stream takes it over.
  struct TNewFile {
    TIdFileDescriptor Folder;
    TIdFileDescriptor File;
    std::string Name;
    std::string Path;
  };
  // Makes the new file beside name in folder.
  static TNewFile CreateNew(TIdFileDescriptor folder, const std::string& name, const std::string& target);
  TReplacingFileStream(TNewFile&& created, const std::string& name, const std::string& target);

  TIdFileDescriptor FFolder;
  std::string FPartName;
  std::string FName;
  std::string FTarget;
  bool FCommitted = false;
};
