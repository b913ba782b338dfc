"""Threads writing their own files at once, while others read and count."""

import random
import threading

import quire
from support import random_page

WRITERS = 8
ROUNDS = 6


def test_threads_writing_different_files_do_not_mix_pages(tmp_path):
    shared = tmp_path / "shared.dcx"
    shared_pages = [random_page(random.Random(i), 97, 13) for i in range(3)]
    quire.write(shared, shared_pages)
    start = threading.Barrier(WRITERS + 2)
    failures = []
    finals = {}

    def writer(number):
        rng = random.Random(number)
        path = tmp_path / f"writer{number}.dcx"
        start.wait()
        for _ in range(ROUNDS):
            pages = [random_page(rng, rng.randint(1, 300), rng.randint(1, 60))
                     for _ in range(rng.randint(1, 4))]
            quire.write(path, pages, dpi=100 + number)
            extra = random_page(rng, 17, 17)
            quire.write(path, [extra], append=True)
            back = list(quire.read_pages(path))
            expected = pages + [extra]
            if [p.tobytes() for p in back] != [p.tobytes() for p in expected]:
                failures.append(f"writer {number}: pages mixed up")
            finals[number] = expected

    def reader():
        start.wait()
        for _ in range(ROUNDS * 4):
            if quire.count(shared) != 3 or \
                    quire.read_page(shared, 1).tobytes() != shared_pages[1].tobytes():
                failures.append("reader: the shared file read wrong")

    def guarded(work, *args):
        try:
            work(*args)
        except Exception as error:  # reported below, with the thread it stopped
            failures.append(f"{work.__name__}{args}: {error!r}")

    threads = [threading.Thread(target=guarded, args=(writer, n)) for n in range(WRITERS)]
    threads += [threading.Thread(target=guarded, args=(reader,)) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    for number, expected in finals.items():
        back = list(quire.read_pages(tmp_path / f"writer{number}.dcx"))
        assert [p.tobytes() for p in back] == [p.tobytes() for p in expected]
        assert back[0].info["dpi"] == (100 + number, 100 + number)
