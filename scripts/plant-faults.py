#!/usr/bin/env python3
# Plants each fault of the review in turn in a work tree (a checkout of its
# own, built with scripts/build.sh), builds it, runs the Linux suite and
# prints which test functions turned red and how long their programs took:
# a guard no test notices is not guarded. Each fault is the removal of one
# guard, found by its text; "guard not found" means the code moved on and
# the fault wants writing anew. Usage: plant-faults.py [-R REGEX] TREE
# [fault...]; -R runs only the CTest tests it matches.
import subprocess, sys, os, re, shutil
args = sys.argv[1:]
tests = []
if args[:1] == ['-R']:
    tests, args = ['-R', args[1]], args[2:]
tree = args[0]
only = args[1:]
F = {
 'packet hash': ('engine/packet_digest.cpp', 'if (copy.hash != packet.hash || copy.size != packet.size)', 'if (copy.size != packet.size)'),
 'last packet': ('engine/packet_digest.cpp', 'for (size_t i = 0; i < source.packets.size(); ++i) {', 'for (size_t i = 0; i + 1 < source.packets.size(); ++i) {'),
 'last packet 2': ('engine/packet_digest.cpp', '            if (next != merged.packets.size())\n                return differs;', ''),
 'result window': ('engine/packet_digest.cpp', 'if (packet.pos < begin || packet.pos + packet.size > end) {', 'if (packet.pos < begin || packet.pos >= end) {'),
 'result bytes': ('engine/packet_digest.cpp', '            if (!result) {\n                hash_packet(packet->data', '            if (true) {\n                hash_packet(packet->data'),
 'result parsers': ('engine/packet_digest.cpp', '    if (result && !as_stored) {', '    if (false) {'),
 'guessed durations': ('engine/packet_digest.cpp', '    if (as_stored)\n        context->flags |= AVFMT_FLAG_NOFILLIN;', ''),
 'last picture step': ('engine/packet_digest.cpp', '    if (stream.kind == StreamKind::Video && shown.size() > 1) {', '    if (false) {'),
 'stamp': ('engine/platform.h', 'return ok && earlier.ok && *this == earlier; }', 'return ok && earlier.ok && size == earlier.size; }'),
 'no-replace': ('engine/group_merge.cpp', '        case RenameOutcome::Exists:\n            continue;', '        case RenameOutcome::Exists:\n            QFile::remove(path);\n            if (QFile::rename(unfinished, path)) return path;\n            continue;'),
 'rotation': ('engine/clip_rules.cpp', '           && a.display_matrix == b.display_matrix && ', '           && '),
 'codec configuration': ('engine/clip_rules.cpp', 'return a.codec_id == AV_CODEC_ID_H264 || (a.extradata == b.extradata && a.codec_tag == b.codec_tag);', 'return true;'),
 'lock': ('engine/group_merge.cpp', '            case HeldFile::Outcome::Busy:\n                break;', '            case HeldFile::Outcome::Busy:\n                return Outcome::Locked;'),
 'first-listed': ('engine/duplicates.cpp', '                if (k > begin)\n                    found.emplace_back(index_of(order_[k]), index_of(order_[begin]));', '                if (k < end - 1)\n                    found.emplace_back(index_of(order_[k]), index_of(order_[end - 1]));'),
 'first-block-only': ('engine/duplicates.cpp', 'regroup(alike, parts, alike.offset + want == size_, want, found);', 'regroup(alike, parts, true, want, found);'),
 'stop': ('engine/group_merge.cpp', 'control.set_stop_child([&tool] { QMetaObject::invokeMethod(&tool, [&tool] { tool.kill(); }, Qt::QueuedConnection); });', 'control.set_stop_child([] {});'),
 'trash fallback': ('engine/file_removal.cpp', '    if (!move_to_trash_patiently(path, &in_trash))\n        return failure;', '    if (!move_to_trash_patiently(path, &in_trash))\n        return remove_file_patiently(path) ? QString() : failure;'),
 'trash fallback 2': ('engine/file_removal.cpp', '        top.rmdir(QStringLiteral("info"));\n        return failure;', '        top.rmdir(QStringLiteral("info"));\n        return remove_file_patiently(path) ? QString() : failure;'),
 'list quoting': ('engine/group_merge.cpp', "path.replace(QLatin1Char('\\''), QStringLiteral(\"'\\\\''\"));", ''),
 'result flush': ('engine/group_merge.cpp', 'if (!unfinished.flush())', 'if (false)'),
 'folder flush after rename': ('engine/group_merge.cpp', '    // The new name must be on the disk too before a source goes.\n    if (!flush_folder(output_dir, &error)) {', '    if (false) {'),
 'note flush': ('engine/removal_note.cpp', 'file->append(note_text(absolute)) && file->flush() && ', 'file->append(note_text(absolute)) && '),
 'note folder flush': ('engine/removal_note.cpp', 'file->flush() && flush_folder(input_dir, error)', 'file->flush()'),
 'held unfinished': ('engine/removal_note.cpp', 'is_unfinished_result_name(name) && !file_is_held(path) && ', 'is_unfinished_result_name(name) && '),
 'changed part': ('engine/removal_note.cpp', 'if (!file_stamp(join_path(input_dir, part.name)).unchanged_since(part.stamp))', 'if (!QFileInfo::exists(join_path(input_dir, part.name)))'),
 'duplicate re-check': ('engine/duplicates.cpp', '        if (!file_stamp(join_path(folder, name)).unchanged_since(check.copy)\n            || !file_stamp(join_path(folder, check.kept)).unchanged_since(check.kept_stamp)) {', '        if (false && (!file_stamp(join_path(folder, name)).unchanged_since(check.copy)\n            || !file_stamp(join_path(folder, check.kept)).unchanged_since(check.kept_stamp))) {'),
 'failed stamps': ('engine/platform.h', 'return ok && earlier.ok && *this == earlier; }', 'return *this == earlier; }'),
 'lock wait as work': ('engine/merge_run.cpp', '        estimate.idle(merged.waited);\n', ''),
 'wait line': ('engine/group_merge.cpp', '            if (!told) {\n                told = true;', '            if (true) {\n                told = true;'),
 'size 11': ('ui/window_settings.cpp', 'return size >= kMinGroupSize && size <= kMaxGroupSize;', 'return size >= kMinGroupSize && size <= kMaxGroupSize + 1;'),
}
for name, (path, old, new) in F.items():
    if only and name not in only: continue
    full = os.path.join(tree, path)
    text = open(full).read()
    if old not in text:
        print(f'== {name}: guard not found in {path}'); continue
    shutil.copy(full, full + '.orig')
    try:
        open(full, 'w').write(text.replace(old, new, 1))
        b = subprocess.run(['cmake', '--build', 'build', '-j8'], cwd=tree, capture_output=True, text=True)
        if b.returncode:
            print(f'== {name}: build failed\n' + b.stdout[-2000:]); continue
        env = dict(os.environ, QT_QPA_PLATFORM='offscreen')
        # FAULT_JOBS: fewer tests at once on a machine shared with others.
        r = subprocess.run(['ctest', '-j' + os.environ.get('FAULT_JOBS', '6'), '--timeout', '300', '--output-on-failure'] + tests, cwd=os.path.join(tree, 'build'),
                           capture_output=True, text=True, errors='replace', env=env)
        fails = sorted(set(re.findall(r'FAIL!  : (\S+::\w+(?:\([^)]*\))?)', r.stdout)))
        timeouts = re.findall(r'\d+ - (\S+) \(Timeout\)', r.stdout)
        total = re.search(r'tests passed, (\d+) tests failed', r.stdout)
        slow = re.findall(r'Test +#\d+: (\S+) \.+\*+(?:Failed|Timeout) +([\d.]+) sec', r.stdout)
        # A program that crashes names no function: it is red all the same.
        crashes = re.findall(r'\d+ - (\S+) \((?:SEGFAULT|Subprocess aborted|Exception|Child aborted)\)', r.stdout)
        print(f'== {name}: {len(fails)} red' + (f', timeouts {timeouts}' if timeouts else '')
              + (f', crashed {crashes}' if crashes else '') + ' ' + ' '.join(f'{t}={sec}s' for t, sec in slow))
        for f in fails: print('   ', f)
        sys.stdout.flush()
    finally:
        shutil.move(full + '.orig', full)
        os.utime(full)  # newer than the build's objects: rebuilt
subprocess.run(['cmake', '--build', 'build', '-j8'], cwd=tree, capture_output=True)
