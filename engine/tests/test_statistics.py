"""The engine's statistics as pure functions: shared helpers, signature, correction."""

from __future__ import annotations

import pytest

from tessaly_engine.correction import correction_block, says_fix, validation_block
from tessaly_engine.signature import signature_block
from tessaly_engine.stats import median, percentile, round_half_up


@pytest.mark.parametrize(
    "values, p, expected",
    [
        ([1, 2, 3, 4], 90, 3.7),
        ([1, 2, 3, 4], 50, 2.5),
        ([4, 1, 3, 2], 0, 1),
        ([4, 1, 3, 2], 100, 4),
        ([7], 90, 7),
        ([], 50, 0),
        ([10, 20], 25, 12.5),
    ],
)
def test_percentile_interpolates_between_closest_ranks(values, p, expected):
    assert percentile(values, p) == pytest.approx(expected)


def test_median_and_rounding():
    assert median([5, 1, 3]) == 3 and median([1, 2, 3, 10]) == 2.5
    cases = [
        (0.125, 2, 0.13),
        (2.675, 2, 2.68),
        (2.5, 0, 3),
        (-2.5, 0, -3),
        (1.05, 1, 1.1),
        (0.0005, 3, 0.001),
    ]
    assert [round_half_up(x, d) for x, d, _ in cases] == [e for *_, e in cases]
    assert isinstance(round_half_up(2.5, 0), int)
    with pytest.raises(ValueError):
        percentile([1], 101)


def _commit(t, add=1, dele=0, cos=0, files=1, hunks=1, msg=0, s="x", changes=None, tc=0, young=0):
    return {
        "t": t,
        "s": s,
        "add": add,
        "del": dele,
        "cos": cos,
        "files": files,
        "hunks": hunks,
        "msg": msg,
        "tc": tc,
        "young": young,
        "changes": changes if changes is not None else [[0, add, dele, 1]],
    }


def test_signature_rhythm_uses_time_order_and_local_clocks():
    commits = [
        _commit("2024-03-02T08:00:00+01:00"),  # Saturday, 8h local, 07:00 UTC
        _commit("2024-03-04T10:00:00+01:00"),  # Monday, 09:00 UTC
        _commit("2024-03-04T10:05:00+01:00"),  # 09:05 UTC
        _commit("2024-03-04T04:02:00-05:00"),  # 09:02 UTC: before the commit listed above it
    ]
    sig = signature_block(commits)
    # Gaps in time order: 3000, 2 and 3 minutes (never the -3 of the listed order).
    assert sig["gap_median"] == 3 and sig["gap_under10"] == 0.67
    assert sig["gap_p90"] == 2400.6
    assert sig["hours"][8] == 1 and sig["hours"][10] == 2 and sig["hours"][4] == 1
    assert sig["daytime"] == 0.5 and sig["weekend"] == 0.25
    assert sig["days"] == 3  # 2 days 2 h 5 min, rounded up
    assert sig["n"] == 4 and sum(sig["hours"]) == 4


def test_signature_shares_and_medians():
    commits = [
        _commit("2024-01-01T10:00:00Z", add=10, dele=0, cos=0, msg=0, s="abcd"),
        _commit(
            "2024-01-01T11:00:00Z", add=3, dele=3, cos=4, msg=20, s="ab", tc=1
        ),  # mostly cosmetic
        _commit("2024-01-01T12:00:00Z", add=0, dele=0, files=0, hunks=0, changes=[]),
        _commit(
            "2024-01-01T13:00:00Z",
            add=2,
            dele=2,
            cos=2,
            files=2,
            hunks=3,
            msg=4,
            young=2,
            changes=[[0, 1, 1, 0], [1, 1, 1, 5]],
        ),
    ]
    sig = signature_block(commits)
    assert sig["size_median"] == 5 and sig["size_p90"] == 9
    assert sig["cosmetic"] == round_half_up(6 / 20, 3) and sig["cosmetic_commits"] == 0.25
    assert sig["hunks_per_file"] == 1  # per commit with files: 1, 1, 1.5
    assert sig["body_share"] == 0.5 and sig["body_median"] == 12 and sig["subject_median"] == 1.5
    assert sig["young_churn"] == 0.4 and sig["tests_with_code"] == 0.25
    # Unit 0 ended at tot 0; unit 1 is alive and touched once in the last 20 commits.
    assert sig["dormant_share"] == 0 and sig["touch_rate_median"] == 0.05
    assert sig["gap_cv"] == 0  # all gaps equal


def test_correction_block_from_rewrites():
    added = [10, 4, 0, 2]
    rewritten = [{}, {0: 6}, {0: 1, 1: 3}, {}]  # commit j rewrote these counts of commit i's lines
    corr = correction_block("demo", added, rewritten)
    assert corr["rewritten_by"] == [[[1, 6], [2, 1]], [[2, 3]], [], []]
    assert corr["lines_added"] == 16 and corr["lines_later_rewritten"] == 10
    assert corr["rewrite_rate"] == 0.625
    assert corr["median_survival_commits"] == 1 and corr["self_correction_lag_median"] == 1
    assert corr["rewritten_within_5"] == 1
    assert corr["commits_over_half_rewritten"] == round_half_up(2 / 3, 3)
    assert list(corr) == [
        "repo",
        "lines_added",
        "lines_later_rewritten",
        "rewrite_rate",
        "median_survival_commits",
        "rewritten_within_5",
        "rewritten_within_20",
        "commits_over_half_rewritten",
        "self_correction_lag_median",
        "added_by_commit",
        "rewritten_by",
    ]


@pytest.mark.parametrize(
    "subject, says",
    [
        ("Fix the parser", True),
        ("fixes #12", True),
        ("Bugfix: off by one", True),
        ("Add a prefix option", False),
        ("Hotfix", True),
        ("Suffix handling", False),
    ],
)
def test_fix_messages(subject, says):
    assert says_fix(subject, "") is says


def test_validation_groups_weigh_loss_by_age():
    def commit(*changes):
        return {"changes": [list(c) for c in changes]}

    commits = [
        commit((0, 10, 0, 10)),  # 0: code alone, keeps 5 of 10 lines, age 5
        commit((1, 2, 0, 2)),  # 1: tests alone
        commit(),  # 2
        commit((2, 4, 0, 4), (1, 1, 0, 3)),  # 3: code with tests, keeps all 4, age 2
        commit((0, 1, 5, 6)),  # 4: says fix
        commit((0, 1, 1, 6), (2, 1, 0, 5)),  # 5: beyond the followed two thirds
    ]
    fixes = [False, False, False, False, True, False]
    is_code, is_tests = [True, False, True], [False, True, False]
    code_added = [10, 0, 0, 4, 1, 2]
    v = validation_block("o/r", commits, fixes, is_code, is_tests, code_added, {0: 5, 3: 4, 4: 1})
    assert v["solo"]["commits"] == 1 and v["co"]["commits"] == 1
    assert v["solo"]["loss_per_commit_exposure"] == 0.5 and v["co"]["loss_per_commit_exposure"] == 0
    assert v["solo"]["fix_commits_per_100_file_commits"] == 50  # commits 4 (fix) and 5 touch unit 0
    assert v["co"]["fix_commits_per_100_file_commits"] == 0  # commit 5 touches unit 2
    assert v["test_commits"] == 2 and v["test_commits_with_code"] == 0.5
    both = validation_block("o/r", commits, fixes, is_code, [False] * 3, code_added, {0: 5, 3: 4})
    solo = both["solo"]
    assert both["co"] is None and solo["commits"] == 2
    # Lost shares 0.5 (age 5) and 0 (age 2), weighted 1/5 and 1/2.
    assert solo["loss_per_commit_exposure"] == round_half_up(0.1 / 0.7, 4)
    assert solo["survival_pooled"] == round_half_up(9 / 14, 3) and solo["median_survival"] == 0.75
    assert solo["mean_age"] == 3.5 and solo["lines_added"] == 14
