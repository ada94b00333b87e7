"""Realistic active tasks for demos, with due dates placed relative to the moment they are made.

The list covers what the board can show: every priority and one task without one, several statuses,
chat titles, a long description, due dates that are overdue, due within the hour, later today and
tomorrow, and free-text ETAs on tasks without a due date. Ids mix texts and one number, as the
service may send either.
"""

from datetime import datetime, time, timedelta, timezone


def _utc_text(moment: datetime) -> str:
    return moment.astimezone(timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def _local_text(moment: datetime) -> str:
    """The moment in local time with its numeric offset, as some services write dates."""
    return moment.astimezone().isoformat(timespec="seconds")


def _later_today(now: datetime) -> datetime:
    """Late afternoon today, or two hours from now when that is later; past 22:00 it runs into tomorrow."""
    afternoon = datetime.combine(now.date(), time(17, 30), tzinfo=now.tzinfo)
    return max(afternoon, now + timedelta(hours=2))


def _tomorrow_morning(now: datetime) -> datetime:
    return datetime.combine(now.date() + timedelta(days=1), time(10, 0), tzinfo=now.tzinfo)


def sample_tasks(now: datetime | None = None) -> list[dict]:
    """The demo list for `now` (local time, default the current moment)."""
    now = (now or datetime.now()).astimezone().replace(microsecond=0)
    return [
        {
            "id": "tsk_7f3a91",
            "title": "Send the signed lease back to Harbor Property",
            "description": "They need the last page signed and initialled before the keys can be handed over.",
            "priority": "urgent",
            "status": "in_progress",
            "due_date": _utc_text(now - timedelta(hours=2, minutes=15)),
            "chat_title": "Harbor Property Mgmt",
            "suggested_eta": None,
        },
        {
            "id": "tsk_0c82de",
            "title": "Pick up Lena from football practice",
            "description": None,
            "priority": "high",
            "status": "not_started",
            "due_date": _utc_text(now + timedelta(minutes=30)),
            "chat_title": "Family",
            "suggested_eta": "30 min",
        },
        {
            "id": 1042,
            "title": "Review the onboarding mockups for the mobile app",
            "description": (
                "Priya shared the second round of onboarding screens. Check the copy on the welcome "
                "and permissions steps, compare the illustration style with the brand guide, and say "
                "whether the skip button should stay on the last screen. She would like written notes "
                "per screen rather than a call, and the developers start on Thursday, so comments should "
                "reach her before the end of the day."
            ),
            "priority": "medium",
            "status": "waiting_on_reply",
            "due_date": _local_text(_later_today(now)),
            "chat_title": "Design Team",
            "suggested_eta": None,
        },
        {
            "id": "tsk_5b19e4",
            "title": "Confirm the plumber's visit",
            "description": "Tuesday or Wednesday morning both work.",
            "priority": "low",
            "status": "not_started",
            "due_date": _local_text(_tomorrow_morning(now)),
            "chat_title": "Landlord",
            "suggested_eta": None,
        },
        {
            "id": "tsk_a4477c",
            "title": "Choose the next book for the club",
            "description": "",
            "status": "in_progress",
            "chat_title": "Book Club",
            "suggested_eta": "End of the week",
        },
        {
            "id": "tsk_e90b12",
            "title": "Reply to Marco about the March invoice",
            "description": "He asked whether the hours for the workshop are included.",
            "priority": "high",
            "status": "waiting_on_reply",
            "due_date": None,
            "chat_title": None,
            "suggested_eta": "Tomorrow morning",
        },
    ]
