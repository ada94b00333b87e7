/**
 * Named steps in the page's performance timeline, which the benchmark reads to see where start-up and
 * drawing go. Each name keeps only its latest mark, so a page that runs for days holds a handful of
 * entries, not one per refresh.
 */
export const STEP = {
  settingsRead: 'nuvra:settings-read',
  tokenChecked: 'nuvra:token-checked',
  answerRead: 'nuvra:answer-read',
  answerParsed: 'nuvra:answer-parsed',
  listChecked: 'nuvra:list-checked',
  boardRender: 'nuvra:board-render',
  boardDrawn: 'nuvra:board-drawn',
} as const;

export function markStep(name: string): void {
  performance.clearMarks(name);
  performance.mark(name);
}
