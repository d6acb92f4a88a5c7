// Catches a render failure below it, reports it with its area and shows a fallback until
// it is reset or its reset key changes. Each pane of a repository sits in one of its own, so
// that a pane that fails shows it in its place while the rest of the window carries on.

import { Component, type ReactNode } from 'react';
import { reportRender, type RenderArea } from '../lib/error';
import { PANEL_FAILED, SHOW_LOGS, TRY_AGAIN } from './texts';

interface Props {
  area: RenderArea;
  resetKey?: unknown;
  fallback: (reset: () => void) => ReactNode;
  children: ReactNode;
}

export class ErrorBoundary extends Component<Props, { failed: boolean; key: unknown }> {
  override state = { failed: false, key: this.props.resetKey };

  static getDerivedStateFromError(): Partial<{ failed: boolean }> {
    return { failed: true };
  }

  static getDerivedStateFromProps(props: Props, state: { failed: boolean; key: unknown }) {
    if (!Object.is(props.resetKey, state.key)) return { failed: false, key: props.resetKey };
    return null;
  }

  override componentDidCatch(error: unknown): void {
    reportRender(error, this.props.area);
  }

  reset = () => this.setState({ failed: false });

  override render(): ReactNode {
    return this.state.failed ? this.props.fallback(this.reset) : this.props.children;
  }
}

export function PanelError({ reset, showLogs }: { reset: () => void; showLogs: () => void }) {
  return (
    <div className="vorn-panel-error" role="alert">
      <p>{PANEL_FAILED}</p>
      <div className="vorn-row-gap">
        <button type="button" className="vorn-button" onClick={reset}>
          {TRY_AGAIN}
        </button>
        <button type="button" className="vorn-button vorn-button-quiet" onClick={showLogs}>
          {SHOW_LOGS}
        </button>
      </div>
    </div>
  );
}

/** A pane that shows its own failure in its place: "Try again" draws it again, "Show logs" opens the log folder. */
export function PaneBoundary({ area, showLogs, resetKey, children }: { area: RenderArea; showLogs: () => void; resetKey?: unknown; children: ReactNode }) {
  return (
    <ErrorBoundary area={area} resetKey={resetKey} fallback={(reset) => <PanelError reset={reset} showLogs={showLogs} />}>
      {children}
    </ErrorBoundary>
  );
}
