"""The `correction` block (what later commits rewrote) and the `validation` block (what
survived, with and without tests)."""

from __future__ import annotations

import re
from bisect import bisect_right

from .stats import median, round_half_up

# A message "says fix" when a word starts with "fix" (fix, fixes, fixed, fixup) or is bugfix/hotfix.
FIX_WORD = re.compile(r"\b(?:bug|hot)?fix", re.IGNORECASE)


def says_fix(subject: str, body: str) -> bool:
    return FIX_WORD.search(subject) is not None or FIX_WORD.search(body) is not None


def _share(num: float, den: float, digits: int = 3) -> float:
    return round_half_up(num / den, digits) if den else 0


def correction_block(short: str, added_by: list[int], rewritten: list[dict[int, int]]) -> dict:
    """`rewritten[j]` maps a commit i < j to the number of its lines that commit j rewrote."""
    n = len(added_by)
    by_origin: list[dict[int, int]] = [{} for _ in range(n)]
    for j, counts in enumerate(rewritten):
        for i, count in counts.items():
            by_origin[i][j] = by_origin[i].get(j, 0) + count
    rewritten_by = [[[j, c] for j, c in sorted(row.items())] for row in by_origin]
    total_added = sum(added_by)
    total_rewritten = sum(c for row in by_origin for c in row.values())
    lags: list[int] = []
    within5 = within20 = 0
    for i, row in enumerate(by_origin):
        for j, count in row.items():
            lags.extend([j - i] * count)
            within5 += count if j - i <= 5 else 0
            within20 += count if j - i <= 20 else 0
    lag_median = round_half_up(median(lags), 0)
    followed = [i for i in range(n) if added_by[i] > 0]
    over_half = sum(1 for i in followed if sum(by_origin[i].values()) * 2 > added_by[i])
    return {
        "repo": short,
        "lines_added": total_added,
        "lines_later_rewritten": total_rewritten,
        "rewrite_rate": _share(total_rewritten, total_added),
        "median_survival_commits": lag_median,
        "rewritten_within_5": _share(within5, total_rewritten),
        "rewritten_within_20": _share(within20, total_rewritten),
        "commits_over_half_rewritten": _share(over_half, len(followed)),
        "self_correction_lag_median": lag_median,
        "added_by_commit": list(added_by),
        "rewritten_by": rewritten_by,
    }


def validation_block(
    repo: str,
    commits: list[dict],
    fixes: list[bool],
    is_code: list[bool],
    is_tests: list[bool],
    code_added: list[int],
    survivors: dict[int, int],
) -> dict:
    n = len(commits)
    followed_until = (2 * n) // 3  # commits 0 .. followed_until - 1 are followed to the end

    touching: dict[int, list[int]] = {}
    for k, c in enumerate(commits):
        for u, *_ in c["changes"]:
            touching.setdefault(u, []).append(k)
    fix_prefix: dict[int, list[int]] = {}
    for u, ks in touching.items():
        acc = [0]
        for k in ks:
            acc.append(acc[-1] + fixes[k])
        fix_prefix[u] = acc

    co: list[int] = []
    solo: list[int] = []
    for i in range(followed_until):
        if code_added[i] <= 0:
            continue
        adds_tests = any(is_tests[u] and add > 0 for u, add, _d, _t in commits[i]["changes"])
        (co if adds_tests else solo).append(i)

    def group(members: list[int]) -> dict | None:
        if not members:
            return None
        added = [code_added[i] for i in members]
        kept = [min(code_added[i], survivors.get(i, 0)) for i in members]
        shares = [k / a for k, a in zip(kept, added)]
        ages = [n - 1 - i for i in members]
        # Each commit's lost share, weighted by 1 / age: older commits count less.
        weights = [1 / age for age in ages]
        loss = sum((1 - sh) * w for sh, w in zip(shares, weights)) / sum(weights)
        later = fix_later = 0
        for i in members:
            for u, add, _d, _t in commits[i]["changes"]:
                if add <= 0 or not is_code[u]:
                    continue
                ks = touching[u]
                pos = bisect_right(ks, i)
                later += len(ks) - pos
                fix_later += fix_prefix[u][-1] - fix_prefix[u][pos]
        return {
            "commits": len(members),
            "lines_added": sum(added),
            "survival_pooled": _share(sum(kept), sum(added)),
            "survival_mean_per_commit": round_half_up(sum(shares) / len(shares), 3),
            "median_survival": round_half_up(median(shares), 3),
            "loss_per_commit_exposure": round_half_up(loss, 4),
            "mean_age": round_half_up(sum(ages) / len(ages), 1),
            "fix_commits_per_100_file_commits": _share(100 * fix_later, later, 2),
        }

    test_commits = [c for c in commits if any(is_tests[u] for u, *_ in c["changes"])]
    with_code = sum(1 for c in test_commits if any(is_code[u] for u, *_ in c["changes"]))
    return {
        "repo": repo,
        "N": n,
        "co": group(co),
        "solo": group(solo),
        "test_commits": len(test_commits),
        "test_commits_with_code": round_half_up(with_code / len(test_commits), 2)
        if test_commits
        else None,
    }
