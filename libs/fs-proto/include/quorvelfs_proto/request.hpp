/*
 * Binds each operation's payload to a selector and a name, then gathers the results into one union
 * type. A payload record goes through one of the three body-kind aliases, gets its name in
 * namespace request, and is listed in RequestAlternatives, which RequestFamily hands to the union.
 * A sender builds one of the named alternatives; a receiver asks for an alternative with get_if
 * and goes on only if the pointer is not null. The list is in selector order without gaps, so an
 * alternative's position equals its selector, and additions should keep it so.
 */
#pragma once
// The `Request` union of the file-system control protocol: 114 variants, selectors
// 0 to 113, each with its body kind and payload record.
//
// Every request except selectors 92 to 95 carries the client tag, a byte string the
// client sets. Servers decode it and ignore it: it never changes what a server does
// and is never copied into a response. Body kinds:
//   TagOnly  the body is the tag's raw bytes (possibly none); the value is the tag
//   TagAnd   the body is the container {tag: bytes, payload}, held as Tagged<Payload>
//   NoTag    the body is the payload itself
//
//   Request request = request::FdDup{{qv_ssz::bytes_of("t"), {3}}};
//   if (const auto* dup = request.get_if<request::FdDup>()) use(dup->value.payload.number_a);

#include <cstddef>

#include "quorvelfs_proto/records.hpp"

namespace quorvelfs_proto::messages {

// Used by the four requests that have no payload: selectors 1, 5, 101 and 113. The value is the
// byte string itself, so it has neither a tag nor a payload member. No container means no offset:
// the tag "t" makes a body of one byte, where a tagged container would spend four bytes on the
// offset first, and an empty tag makes an empty body. Giving such a request a payload later would
// turn its body into a container, and a raw tag sent by an older client would then no longer
// decode as intended.
template <std::uint8_t Selector, FixedName Name>
using TagOnly = qv_ssz::Alt<Selector, Bytes, Name>;
// Fields are reached in two steps, value.payload and then the member. For FdDup with the tag "t"
// and a 4-byte payload, the fixed part is 4 + 4 = 8, the tag is byte 8 and the body has 9 bytes. A
// variable-size payload moves behind the tag: for Truncate with the tag "t" and the path "/a", the
// tag is byte 8 and the payload starts at byte 9. Offsets inside the payload count from its own
// start, so the path's offset is 12 and the body has 9 + 14 = 23 bytes.
template <std::uint8_t Selector, FixedName Name, class Payload>
using TagAnd = qv_ssz::Alt<Selector, Tagged<Payload>, Name>;
// Covers selectors 92 to 95, whose value is the payload, with no payload member in between. Code
// written for requests in general therefore has to treat the three body kinds separately. The kind
// cannot be read from the bytes; both ends know it from the selector alone. A fixed payload of 12
// bytes is the whole body here, while under TagAnd it would take 16 bytes plus the tag, so moving
// a request from one kind to the other changes the protocol even when its selector and payload
// type stay the same.
template <std::uint8_t Selector, FixedName Name, class Payload>
using NoTag = qv_ssz::Alt<Selector, Payload, Name>;

// Payloads that are containers of fixed fields without a name of their own, named
// here after their variant.
using FdDupRequest = U32Record<"FdDupRequest">;
using DirReadRequest = U64FlagFlagRecord<"DirReadRequest">;
using DirCloseRequest = U64Record<"DirCloseRequest">;
using FstatRequest = U32Record<"FstatRequest">;
using FchmodRequest = U32U32Record<"FchmodRequest">;
using FchownRequest = U64U32Record<"FchownRequest">;
using FtruncateRequest = U32U64Record<"FtruncateRequest">;
using FstatfsRequest = U32Record<"FstatfsRequest">;
using FlistxattrRequest = U64Record<"FlistxattrRequest">;
using AclGetFdRequest = U64U32Record<"AclGetFdRequest">;
using FchflagsRequest = U64U32Record<"FchflagsRequest">;
using DirfdOp76Request = U32U64Record<"DirfdOp76Request">;
using DirfdOp77Request = U32U64U64Record<"DirfdOp77Request">;
using WatchRegisterKqueueRequest = U64U64U64Record<"WatchRegisterKqueueRequest">;
using WatchOp84Request = U32U64Record<"WatchOp84Request">;
using WatchOp85Request = U32U32Record<"WatchOp85Request">;
using WatchOp86Request = U32U32Record<"WatchOp86Request">;
using WatchOp87Request = U64U64Record<"WatchOp87Request">;
using WatchOp88Request = U32U64U64Record<"WatchOp88Request">;
using QueryDoorbellIdentRequest = U32Record<"QueryDoorbellIdentRequest">;
using WatchDrainEventsRequest = U64U32Record<"WatchDrainEventsRequest">;
using DaemonStateFilesystemsRequest = U64U32Record<"DaemonStateFilesystemsRequest">;
using CrossProcessHandleMetadataRequest = U64Record<"CrossProcessHandleMetadataRequest">;
using SetSharedDeleteRequest = U64FlagFlagRecord<"SetSharedDeleteRequest">;

namespace request {
using SnapshotCreate = TagAnd<0, "SnapshotCreate", SnapshotCreateRequest>;
using SnapshotList = TagOnly<1, "SnapshotList">;
using SnapshotExport = TagAnd<2, "SnapshotExport", SnapshotExportRequest>;
using SnapshotExportRelease = TagAnd<3, "SnapshotExportRelease", SnapshotExportReleaseRequest>;
using BranchCreate = TagAnd<4, "BranchCreate", BranchCreateRequest>;
using BranchList = TagOnly<5, "BranchList">;
using BranchBind = TagAnd<6, "BranchBind", BranchBindRequest>;
using BranchUnbind = TagAnd<7, "BranchUnbind", BranchUnbindRequest>;
using BranchDelete = TagAnd<8, "BranchDelete", BranchDeleteRequest>;
using FdOpen = TagAnd<9, "FdOpen", FdOpenRequest>;
using FdDup = TagAnd<10, "FdDup", FdDupRequest>;
using DirOpen = TagAnd<11, "DirOpen", DirOpenRequest>;
using DirRead = TagAnd<12, "DirRead", DirReadRequest>;
using DirClose = TagAnd<13, "DirClose", DirCloseRequest>;
using Readlink = TagAnd<14, "Readlink", ReadlinkRequest>;
using Stat = TagAnd<15, "Stat", StatRequest>;
using Lstat = TagAnd<16, "Lstat", LstatRequest>;
using Fstat = TagAnd<17, "Fstat", FstatRequest>;
using Fstatat = TagAnd<18, "Fstatat", FstatatRequest>;
using Chmod = TagAnd<19, "Chmod", ChmodRequest>;
using Fchmod = TagAnd<20, "Fchmod", FchmodRequest>;
using Fchmodat = TagAnd<21, "Fchmodat", FchmodatRequest>;
using Chown = TagAnd<22, "Chown", ChownRequest>;
using Lchown = TagAnd<23, "Lchown", LchownRequest>;
using Fchown = TagAnd<24, "Fchown", FchownRequest>;
using Fchownat = TagAnd<25, "Fchownat", FchownatRequest>;
using Utimes = TagAnd<26, "Utimes", UtimesRequest>;
using Futimes = TagAnd<27, "Futimes", FutimesRequest>;
using Utimensat = TagAnd<28, "Utimensat", UtimensatRequest>;
using Futimens = TagAnd<29, "Futimens", FutimensRequest>;
using Truncate = TagAnd<30, "Truncate", TruncateRequest>;
using Ftruncate = TagAnd<31, "Ftruncate", FtruncateRequest>;
using Statfs = TagAnd<32, "Statfs", StatfsRequest>;
using Fstatfs = TagAnd<33, "Fstatfs", FstatfsRequest>;
using Rename = TagAnd<34, "Rename", RenameRequest>;
using Renameat = TagAnd<35, "Renameat", RenameatRequest>;
using RenameatxNp = TagAnd<36, "RenameatxNp", RenameatxNpRequest>;
using Link = TagAnd<37, "Link", LinkRequest>;
using Linkat = TagAnd<38, "Linkat", LinkatRequest>;
using Symlink = TagAnd<39, "Symlink", SymlinkRequest>;
using Symlinkat = TagAnd<40, "Symlinkat", SymlinkatRequest>;
using Unlink = TagAnd<41, "Unlink", UnlinkRequest>;
using Unlinkat = TagAnd<42, "Unlinkat", UnlinkatRequest>;
using Rmdir = TagAnd<43, "Rmdir", RmdirRequest>;
using Mkdir = TagAnd<44, "Mkdir", MkdirRequest>;
using Mkdirat = TagAnd<45, "Mkdirat", MkdiratRequest>;
using Getxattr = TagAnd<46, "Getxattr", GetxattrRequest>;
using Lgetxattr = TagAnd<47, "Lgetxattr", LgetxattrRequest>;
using Fgetxattr = TagAnd<48, "Fgetxattr", FgetxattrRequest>;
using Setxattr = TagAnd<49, "Setxattr", SetxattrRequest>;
using Lsetxattr = TagAnd<50, "Lsetxattr", LsetxattrRequest>;
using Fsetxattr = TagAnd<51, "Fsetxattr", FsetxattrRequest>;
using Listxattr = TagAnd<52, "Listxattr", ListxattrRequest>;
using Llistxattr = TagAnd<53, "Llistxattr", LlistxattrRequest>;
using Flistxattr = TagAnd<54, "Flistxattr", FlistxattrRequest>;
using Removexattr = TagAnd<55, "Removexattr", RemovexattrRequest>;
using Lremovexattr = TagAnd<56, "Lremovexattr", LremovexattrRequest>;
using Fremovexattr = TagAnd<57, "Fremovexattr", FremovexattrRequest>;
using AclGetFile = TagAnd<58, "AclGetFile", AclGetFileRequest>;
using AclSetFile = TagAnd<59, "AclSetFile", AclSetFileRequest>;
using AclGetFd = TagAnd<60, "AclGetFd", AclGetFdRequest>;
using AclSetFd = TagAnd<61, "AclSetFd", AclSetFdRequest>;
using AclDeleteDefFile = TagAnd<62, "AclDeleteDefFile", AclDeleteDefFileRequest>;
using Chflags = TagAnd<63, "Chflags", ChflagsRequest>;
using Lchflags = TagAnd<64, "Lchflags", LchflagsRequest>;
using Fchflags = TagAnd<65, "Fchflags", FchflagsRequest>;
using Getattrlist = TagAnd<66, "Getattrlist", GetattrlistRequest>;
using Setattrlist = TagAnd<67, "Setattrlist", SetattrlistRequest>;
using Getattrlistbulk = TagAnd<68, "Getattrlistbulk", GetattrlistbulkRequest>;
using Copyfile = TagAnd<69, "Copyfile", CopyfileRequest>;
using Fcopyfile = TagAnd<70, "Fcopyfile", FcopyfileRequest>;
using Clonefile = TagAnd<71, "Clonefile", ClonefileRequest>;
using Fclonefileat = TagAnd<72, "Fclonefileat", FclonefileatRequest>;
using PathOp = TagAnd<73, "PathOp", PathOpRequest>;
using InterposeSetGet = TagAnd<74, "InterposeSetGet", InterposeSetGetRequest>;
using DirfdOpenDir = TagAnd<75, "DirfdOpenDir", DirfdOpenDirRequest>;
using DirfdOp76 = TagAnd<76, "DirfdOp76", DirfdOp76Request>;
using DirfdOp77 = TagAnd<77, "DirfdOp77", DirfdOp77Request>;
using DirfdSetCwd = TagAnd<78, "DirfdSetCwd", DirfdSetCwdRequest>;
using DirfdResolvePath = TagAnd<79, "DirfdResolvePath", DirfdResolvePathRequest>;
using FSEventsTranslatePaths = TagAnd<80, "FSEventsTranslatePaths", FSEventsTranslatePathsRequest>;
using WatchRegisterKqueue = TagAnd<81, "WatchRegisterKqueue", WatchRegisterKqueueRequest>;
using WatchRegisterFSEvents = TagAnd<82, "WatchRegisterFSEvents", WatchRegisterFSEventsRequest>;
using WatchRegisterFSEventsPort =
    TagAnd<83, "WatchRegisterFSEventsPort", WatchRegisterFSEventsPortRequest>;
using WatchOp84 = TagAnd<84, "WatchOp84", WatchOp84Request>;
using WatchOp85 = TagAnd<85, "WatchOp85", WatchOp85Request>;
using WatchOp86 = TagAnd<86, "WatchOp86", WatchOp86Request>;
using WatchOp87 = TagAnd<87, "WatchOp87", WatchOp87Request>;
using WatchOp88 = TagAnd<88, "WatchOp88", WatchOp88Request>;
using QueryDoorbellIdent = TagAnd<89, "QueryDoorbellIdent", QueryDoorbellIdentRequest>;
using FsEventBroadcast = TagAnd<90, "FsEventBroadcast", FsEventBroadcastRequest>;
using WatchDrainEvents = TagAnd<91, "WatchDrainEvents", WatchDrainEventsRequest>;
using DaemonStateProcesses = NoTag<92, "DaemonStateProcesses", DaemonStateProcessesRequest>;
using DaemonStateStats = NoTag<93, "DaemonStateStats", DaemonStateStatsRequest>;
using DaemonStateFilesystems = NoTag<94, "DaemonStateFilesystems", DaemonStateFilesystemsRequest>;
using DaemonStateBackstore = NoTag<95, "DaemonStateBackstore", DaemonStateBackstoreRequest>;
using Remove = TagAnd<96, "Remove", RemoveRequest>;
using Mkfifo = TagAnd<97, "Mkfifo", MkfifoRequest>;
using Mkfifoat = TagAnd<98, "Mkfifoat", MkfifoatRequest>;
using AnnounceCrossProcessHandle =
    TagAnd<99, "AnnounceCrossProcessHandle", AnnounceCrossProcessHandleRequest>;
using CrossProcessHandleMetadata =
    TagAnd<100, "CrossProcessHandleMetadata", CrossProcessHandleMetadataRequest>;
using CrossProcessHandleList = TagOnly<101, "CrossProcessHandleList">;
using CloseSession = TagAnd<102, "CloseSession", CloseSessionRequest>;
using SnapshotInfo = TagAnd<103, "SnapshotInfo", SnapshotInfoRequest>;
using Fs = TagAnd<104, "Fs", FsRequest>;
using LinkCreate = TagAnd<105, "LinkCreate", LinkCreateRequest>;
using LinkQuery = TagAnd<106, "LinkQuery", LinkQueryRequest>;
using LinkDelete = TagAnd<107, "LinkDelete", LinkDeleteRequest>;
using RmdirCheck = TagAnd<108, "RmdirCheck", RmdirCheckRequest>;
using ReleaseSharedOpen = TagAnd<109, "ReleaseSharedOpen", ReleaseSharedOpenRequest>;
using SetSharedDelete = TagAnd<110, "SetSharedDelete", SetSharedDeleteRequest>;
using ShareOpen = TagAnd<111, "ShareOpen", ShareOpenRequest>;
using StatByName = TagAnd<112, "StatByName", StatByNameRequest>;
using HostIdentity = TagOnly<113, "HostIdentity">;
}  // namespace request

using RequestAlternatives = qv_ssz::WideAlternatives<
    request::SnapshotCreate, request::SnapshotList, request::SnapshotExport,
    request::SnapshotExportRelease, request::BranchCreate, request::BranchList, request::BranchBind,
    request::BranchUnbind, request::BranchDelete, request::FdOpen, request::FdDup, request::DirOpen,
    request::DirRead, request::DirClose, request::Readlink, request::Stat, request::Lstat,
    request::Fstat, request::Fstatat, request::Chmod, request::Fchmod, request::Fchmodat,
    request::Chown, request::Lchown, request::Fchown, request::Fchownat, request::Utimes,
    request::Futimes, request::Utimensat, request::Futimens, request::Truncate, request::Ftruncate,
    request::Statfs, request::Fstatfs, request::Rename, request::Renameat, request::RenameatxNp,
    request::Link, request::Linkat, request::Symlink, request::Symlinkat, request::Unlink,
    request::Unlinkat, request::Rmdir, request::Mkdir, request::Mkdirat, request::Getxattr,
    request::Lgetxattr, request::Fgetxattr, request::Setxattr, request::Lsetxattr,
    request::Fsetxattr, request::Listxattr, request::Llistxattr, request::Flistxattr,
    request::Removexattr, request::Lremovexattr, request::Fremovexattr, request::AclGetFile,
    request::AclSetFile, request::AclGetFd, request::AclSetFd, request::AclDeleteDefFile,
    request::Chflags, request::Lchflags, request::Fchflags, request::Getattrlist,
    request::Setattrlist, request::Getattrlistbulk, request::Copyfile, request::Fcopyfile,
    request::Clonefile, request::Fclonefileat, request::PathOp, request::InterposeSetGet,
    request::DirfdOpenDir, request::DirfdOp76, request::DirfdOp77, request::DirfdSetCwd,
    request::DirfdResolvePath, request::FSEventsTranslatePaths, request::WatchRegisterKqueue,
    request::WatchRegisterFSEvents, request::WatchRegisterFSEventsPort, request::WatchOp84,
    request::WatchOp85, request::WatchOp86, request::WatchOp87, request::WatchOp88,
    request::QueryDoorbellIdent, request::FsEventBroadcast, request::WatchDrainEvents,
    request::DaemonStateProcesses, request::DaemonStateStats, request::DaemonStateFilesystems,
    request::DaemonStateBackstore, request::Remove, request::Mkfifo, request::Mkfifoat,
    request::AnnounceCrossProcessHandle, request::CrossProcessHandleMetadata,
    request::CrossProcessHandleList, request::CloseSession, request::SnapshotInfo, request::Fs,
    request::LinkCreate, request::LinkQuery, request::LinkDelete, request::RmdirCheck,
    request::ReleaseSharedOpen, request::SetSharedDelete, request::ShareOpen, request::StatByName,
    request::HostIdentity>;

// Hands the union its list of alternatives and its row lookup through a single type, so the type
// of Request is spelled with this name instead of 114 alternatives. It has no data members; its
// contents are used through the type. To add a request, declare its alternative with selector 114
// and append it to the list. Inserting it in the middle or renumbering would make a peer take one
// request for another, since the selector is what identifies the body. Selectors are 8-bit
// template arguments, so a number above 255 does not compile.
struct RequestFamily {
  using alternatives = RequestAlternatives;
  // Not inline, so the program needs exactly one definition, shared by the files that include this
  // header. The result is a reference, which means that a row has to outlive the call; a
  // definition must not return one built on the stack. With 114 alternatives the indexes run from
  // 0 to 113, and because list position and selector agree, 10 stands for FdDup under either
  // reading. Keep the rows in step with RequestAlternatives when the list changes.
  static const qv_ssz::WideRow& row(std::size_t index);
};

// Encoded and decoded with qv_ssz::encode and qv_ssz::decode<Request>; shown with
// qv_ssz::debug_string.
using Request = qv_ssz::WideUnion<RequestFamily>;

}  // namespace quorvelfs_proto::messages
