/*
 * Gives each reply of the protocol its own C++ type and gathers those types into one union,
 * `Response`, for the codec to encode and decode. An alias under `response` ties a selector and a
 * printable name to either a payload record or an empty body. `ResponseAlternatives` then lists
 * the aliases in selector order, `ResponseFamily` hands that list to the union template, and
 * `Response` is the result. Declaring an alias alone adds nothing to the union: a new reply needs
 * both the alias and its entry in the list, and the two have to agree on the selector's position.
 */
#pragma once
// The `Response` union of the file-system control protocol: 114 variants, selectors
// 0 to 113. Selectors 0 to 91 and 102 to 113 pair with the request of the same
// selector; 92 to 101 follow their own list (`DaemonState`, `Error` at 93,
// `FdOpenWindows` at 97, ...). Any request may be answered by `Error`.
//
// Responses carry no client tag. Body kinds:
//   WithPayload  the body is the payload record
//   EmptyBody    nothing follows the selector byte

#include <cstddef>

#include "quorvelfs_proto/records.hpp"

namespace quorvelfs_proto::messages {

// Binds a selector, a name and a payload record into one alternative. The arguments change places
// on the way: the name comes second here, while `qv_ssz::Alt` takes the payload second and the
// name last, so `WithPayload<0, "SnapshotCreate", SnapshotCreateResponse>` becomes `Alt<0,
// SnapshotCreateResponse, "SnapshotCreate">`. The selector is a `std::uint8_t`, so 255 is the
// largest that can be written; a constant such as 256 would be a narrowing conversion and does not
// compile. The quoted name is typed by hand next to the alias, and the compiler does not compare
// the two, so a rename has to touch both.
template <std::uint8_t Selector, FixedName Name, class Payload>
using WithPayload = qv_ssz::Alt<Selector, Payload, Name>;
// Puts `qv_ssz::Unit` where `WithPayload` puts a record, so the encoded reply is the selector byte
// alone: `Chmod` is the single byte 19 and `Fchmod` the single byte 20. With the same empty body,
// only the selector and the name keep such types apart. An alias creates no type of its own, so a
// copied line with both left unchanged would name the very same type twice. Giving one of these
// replies data later means moving it to `WithPayload`, which changes the bytes for that selector,
// so both ends of the connection have to change together.
template <std::uint8_t Selector, FixedName Name>
using EmptyBody = qv_ssz::Alt<Selector, qv_ssz::Unit, Name>;

namespace response {
using SnapshotCreate = WithPayload<0, "SnapshotCreate", SnapshotCreateResponse>;
using SnapshotList = WithPayload<1, "SnapshotList", SnapshotListResponse>;
using SnapshotExport = WithPayload<2, "SnapshotExport", SnapshotExportResponse>;
using SnapshotExportRelease =
    WithPayload<3, "SnapshotExportRelease", SnapshotExportReleaseResponse>;
using BranchCreate = WithPayload<4, "BranchCreate", BranchCreateResponse>;
using BranchList = WithPayload<5, "BranchList", BranchListResponse>;
using BranchBind = WithPayload<6, "BranchBind", BranchBindResponse>;
using BranchUnbind = WithPayload<7, "BranchUnbind", BranchUnbindResponse>;
using BranchDelete = WithPayload<8, "BranchDelete", BranchDeleteResponse>;
using FdOpen = WithPayload<9, "FdOpen", FdOpenResponse>;
using FdDup = WithPayload<10, "FdDup", FdDupResponse>;
using DirOpen = WithPayload<11, "DirOpen", DirOpenResponse>;
using DirRead = WithPayload<12, "DirRead", DirReadResponse>;
using DirClose = EmptyBody<13, "DirClose">;
using Readlink = WithPayload<14, "Readlink", ReadlinkResponse>;
using Stat = WithPayload<15, "Stat", StatResponse>;
using Lstat = WithPayload<16, "Lstat", LstatResponse>;
using Fstat = WithPayload<17, "Fstat", FstatResponse>;
using Fstatat = WithPayload<18, "Fstatat", FstatatResponse>;
using Chmod = EmptyBody<19, "Chmod">;
using Fchmod = EmptyBody<20, "Fchmod">;
using Fchmodat = EmptyBody<21, "Fchmodat">;
using Chown = EmptyBody<22, "Chown">;
using Lchown = EmptyBody<23, "Lchown">;
using Fchown = EmptyBody<24, "Fchown">;
using Fchownat = EmptyBody<25, "Fchownat">;
using Utimes = EmptyBody<26, "Utimes">;
using Futimes = EmptyBody<27, "Futimes">;
using Utimensat = EmptyBody<28, "Utimensat">;
using Futimens = EmptyBody<29, "Futimens">;
using Truncate = EmptyBody<30, "Truncate">;
using Ftruncate = EmptyBody<31, "Ftruncate">;
using Statfs = WithPayload<32, "Statfs", StatfsResponse>;
using Fstatfs = WithPayload<33, "Fstatfs", FstatfsResponse>;
using Rename = EmptyBody<34, "Rename">;
using Renameat = EmptyBody<35, "Renameat">;
using RenameatxNp = EmptyBody<36, "RenameatxNp">;
using Link = EmptyBody<37, "Link">;
using Linkat = EmptyBody<38, "Linkat">;
using Symlink = EmptyBody<39, "Symlink">;
using Symlinkat = EmptyBody<40, "Symlinkat">;
using Unlink = EmptyBody<41, "Unlink">;
using Unlinkat = EmptyBody<42, "Unlinkat">;
using Rmdir = EmptyBody<43, "Rmdir">;
using Mkdir = EmptyBody<44, "Mkdir">;
using Mkdirat = EmptyBody<45, "Mkdirat">;
using Getxattr = WithPayload<46, "Getxattr", GetxattrResponse>;
using Lgetxattr = WithPayload<47, "Lgetxattr", LgetxattrResponse>;
using Fgetxattr = WithPayload<48, "Fgetxattr", FgetxattrResponse>;
using Setxattr = EmptyBody<49, "Setxattr">;
using Lsetxattr = EmptyBody<50, "Lsetxattr">;
using Fsetxattr = EmptyBody<51, "Fsetxattr">;
using Listxattr = WithPayload<52, "Listxattr", ListxattrResponse>;
using Llistxattr = WithPayload<53, "Llistxattr", LlistxattrResponse>;
using Flistxattr = WithPayload<54, "Flistxattr", FlistxattrResponse>;
using Removexattr = EmptyBody<55, "Removexattr">;
using Lremovexattr = EmptyBody<56, "Lremovexattr">;
using Fremovexattr = EmptyBody<57, "Fremovexattr">;
using AclGetFile = WithPayload<58, "AclGetFile", AclGetFileResponse>;
using AclSetFile = EmptyBody<59, "AclSetFile">;
using AclGetFd = WithPayload<60, "AclGetFd", AclGetFdResponse>;
using AclSetFd = EmptyBody<61, "AclSetFd">;
using AclDeleteDefFile = EmptyBody<62, "AclDeleteDefFile">;
using Chflags = EmptyBody<63, "Chflags">;
using Lchflags = EmptyBody<64, "Lchflags">;
using Fchflags = EmptyBody<65, "Fchflags">;
using Getattrlist = WithPayload<66, "Getattrlist", GetattrlistResponse>;
using Setattrlist = EmptyBody<67, "Setattrlist">;
using Getattrlistbulk = WithPayload<68, "Getattrlistbulk", GetattrlistbulkResponse>;
using Copyfile = EmptyBody<69, "Copyfile">;
using Fcopyfile = EmptyBody<70, "Fcopyfile">;
using Clonefile = EmptyBody<71, "Clonefile">;
using Fclonefileat = EmptyBody<72, "Fclonefileat">;
using PathOp = WithPayload<73, "PathOp", PathOpResponse>;
using InterposeSetGet = WithPayload<74, "InterposeSetGet", InterposeSetGetResponse>;
using DirfdOpenDir = EmptyBody<75, "DirfdOpenDir">;
using DirfdOp76 = EmptyBody<76, "DirfdOp76">;
using DirfdOp77 = EmptyBody<77, "DirfdOp77">;
using DirfdSetCwd = EmptyBody<78, "DirfdSetCwd">;
using DirfdResolvePath = WithPayload<79, "DirfdResolvePath", DirfdResolvePathResponse>;
using FSEventsTranslatePaths =
    WithPayload<80, "FSEventsTranslatePaths", FSEventsTranslatePathsResponse>;
using WatchRegisterKqueue = WithPayload<81, "WatchRegisterKqueue", WatchRegisterKqueueResponse>;
using WatchRegisterFSEvents =
    WithPayload<82, "WatchRegisterFSEvents", WatchRegisterFSEventsResponse>;
using WatchRegisterFSEventsPort = EmptyBody<83, "WatchRegisterFSEventsPort">;
using WatchOp84 = EmptyBody<84, "WatchOp84">;
using WatchOp85 = EmptyBody<85, "WatchOp85">;
using WatchOp86 = EmptyBody<86, "WatchOp86">;
using WatchOp87 = EmptyBody<87, "WatchOp87">;
using WatchOp88 = EmptyBody<88, "WatchOp88">;
using QueryDoorbellIdent = WithPayload<89, "QueryDoorbellIdent", QueryDoorbellIdentResponse>;
using FsEventBroadcast = EmptyBody<90, "FsEventBroadcast">;
using WatchDrainEvents = WithPayload<91, "WatchDrainEvents", WatchDrainEventsResponse>;
using DaemonState = WithPayload<92, "DaemonState", DaemonStateResponseWrapper>;
using Error = WithPayload<93, "Error", ErrorResponse>;
using Empty94 = EmptyBody<94, "Empty94">;
using Empty95 = EmptyBody<95, "Empty95">;
using Empty96 = EmptyBody<96, "Empty96">;
using FdOpenWindows = WithPayload<97, "FdOpenWindows", FdOpenWindowsResponse>;
using CrossProcessHandleMetadata =
    WithPayload<98, "CrossProcessHandleMetadata", CrossProcessHandleMetadataResponse>;
using Empty99 = EmptyBody<99, "Empty99">;
using AnnounceCrossProcessHandle =
    WithPayload<100, "AnnounceCrossProcessHandle", AnnounceCrossProcessHandleResponse>;
using CrossProcessHandleList =
    WithPayload<101, "CrossProcessHandleList", CrossProcessHandleListResponse>;
using CloseSession = WithPayload<102, "CloseSession", CloseSessionResponse>;
using SnapshotInfo = WithPayload<103, "SnapshotInfo", SnapshotInfoResponse>;
using Fs = WithPayload<104, "Fs", FsResponse>;
using LinkCreate = EmptyBody<105, "LinkCreate">;
using LinkQuery = WithPayload<106, "LinkQuery", LinkQueryResponse>;
using LinkDelete = EmptyBody<107, "LinkDelete">;
using RmdirCheck = EmptyBody<108, "RmdirCheck">;
using ReleaseSharedOpen = WithPayload<109, "ReleaseSharedOpen", ReleaseSharedOpenResponse>;
using SetSharedDelete = WithPayload<110, "SetSharedDelete", SetSharedDeleteResponse>;
using ShareOpen = WithPayload<111, "ShareOpen", ShareOpenResponse>;
using StatByName = WithPayload<112, "StatByName", StatByNameResponse>;
using HostIdentity = WithPayload<113, "HostIdentity", HostIdentityResponse>;
}  // namespace response

using ResponseAlternatives = qv_ssz::WideAlternatives<
    response::SnapshotCreate, response::SnapshotList, response::SnapshotExport,
    response::SnapshotExportRelease, response::BranchCreate, response::BranchList,
    response::BranchBind, response::BranchUnbind, response::BranchDelete, response::FdOpen,
    response::FdDup, response::DirOpen, response::DirRead, response::DirClose, response::Readlink,
    response::Stat, response::Lstat, response::Fstat, response::Fstatat, response::Chmod,
    response::Fchmod, response::Fchmodat, response::Chown, response::Lchown, response::Fchown,
    response::Fchownat, response::Utimes, response::Futimes, response::Utimensat,
    response::Futimens, response::Truncate, response::Ftruncate, response::Statfs,
    response::Fstatfs, response::Rename, response::Renameat, response::RenameatxNp, response::Link,
    response::Linkat, response::Symlink, response::Symlinkat, response::Unlink, response::Unlinkat,
    response::Rmdir, response::Mkdir, response::Mkdirat, response::Getxattr, response::Lgetxattr,
    response::Fgetxattr, response::Setxattr, response::Lsetxattr, response::Fsetxattr,
    response::Listxattr, response::Llistxattr, response::Flistxattr, response::Removexattr,
    response::Lremovexattr, response::Fremovexattr, response::AclGetFile, response::AclSetFile,
    response::AclGetFd, response::AclSetFd, response::AclDeleteDefFile, response::Chflags,
    response::Lchflags, response::Fchflags, response::Getattrlist, response::Setattrlist,
    response::Getattrlistbulk, response::Copyfile, response::Fcopyfile, response::Clonefile,
    response::Fclonefileat, response::PathOp, response::InterposeSetGet, response::DirfdOpenDir,
    response::DirfdOp76, response::DirfdOp77, response::DirfdSetCwd, response::DirfdResolvePath,
    response::FSEventsTranslatePaths, response::WatchRegisterKqueue,
    response::WatchRegisterFSEvents, response::WatchRegisterFSEventsPort, response::WatchOp84,
    response::WatchOp85, response::WatchOp86, response::WatchOp87, response::WatchOp88,
    response::QueryDoorbellIdent, response::FsEventBroadcast, response::WatchDrainEvents,
    response::DaemonState, response::Error, response::Empty94, response::Empty95, response::Empty96,
    response::FdOpenWindows, response::CrossProcessHandleMetadata, response::Empty99,
    response::AnnounceCrossProcessHandle, response::CrossProcessHandleList, response::CloseSession,
    response::SnapshotInfo, response::Fs, response::LinkCreate, response::LinkQuery,
    response::LinkDelete, response::RmdirCheck, response::ReleaseSharedOpen,
    response::SetSharedDelete, response::ShareOpen, response::StatByName, response::HostIdentity>;

// Stateless type that describes the union to `qv_ssz::WideUnion`, whose only argument it is. The
// list it exposes has no gaps, so position and selector are equal throughout: `SnapshotCreate`
// stands at 0, `Error` at 93 and `HostIdentity` at 113. Keep it that way when editing. An entry
// inserted before `DaemonState`, for example, would push `Error` to position 94 while its selector
// stayed 93, and each later entry would be off by one as well. Appending at the end keeps the two
// in step, since 114 is both the next free position and the next free selector.
struct ResponseFamily {
  using alternatives = ResponseAlternatives;
  // Yields the row that belongs to one alternative. It is only declared here and is neither inline
  // nor a template, so its body must be defined in exactly one source file; a plain definition in
  // this header would be duplicated as soon as two source files included it. Code that uses it
  // without that definition compiles but fails to link. The argument is a `std::size_t` index
  // rather than a `std::uint8_t` selector; positions in the list run from 0 to 113. The result is
  // a reference, so the row must outlive the call and cannot be a local of the function.
  static const qv_ssz::WideRow& row(std::size_t index);
};

// Encoded and decoded with qv_ssz::encode and qv_ssz::decode<Response>; shown with
// qv_ssz::debug_string.
using Response = qv_ssz::WideUnion<ResponseFamily>;

}  // namespace quorvelfs_proto::messages
