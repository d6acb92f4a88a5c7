// The Command line section: the `vorn` command's card with its install and remove buttons,
// and how to use the command.

import { useEffect } from 'react';
import { errorSentence } from '../../lib/error';
import type { Platform } from '../../lib/platform';
import { useStore } from '../../lib/store';
import { Icon } from '../../kit/Icon';
import { cliCard, cliPresent, type CliSetup } from '../../model/settings/cli';
import { CLI_TEXTS as T } from '../../model/settings/texts';

export function CliSection({ cli, platform }: { cli: CliSetup; platform: Platform }) {
  const view = useStore(cli);
  // Each showing asks again: the command's place may have changed since the last answer.
  useEffect(() => void cli.load(), [cli]);
  // Loading shows the card; a failed or unsupported status leaves the section out.
  if (view.failed || (view.status !== null && !cliPresent(view))) return null;
  const card = cliCard(view, platform);
  return (
    <div className="vorn-settings-rows">
      {view.error && (
        <p className="vorn-alert-line" role="alert">
          {errorSentence(view.error)}
        </p>
      )}
      <section className="vorn-cli-card" data-tone={card.caution ? 'caution' : undefined} data-cli-card={view.running ? 'working' : (view.status?.state ?? 'loading')}>
        <span className="vorn-cli-mark" aria-hidden="true">
          {card.mark === 'check' ? <Icon name="check" size={16} /> : <span className="vorn-cli-ring" />}
        </span>
        <div className="vorn-cli-text">
          <p className="font-semibold">{card.text}</p>
          {card.detail && <p className="text-muted-foreground text-xs">{card.detail}</p>}
        </div>
        <div className="vorn-row-gap">
          {card.remove && (
            <button type="button" className="vorn-button" disabled={view.running} onClick={() => void cli.remove()}>
              {T.remove}
            </button>
          )}
          {card.install && (
            <button type="button" className="vorn-button vorn-button-primary" disabled={view.running} onClick={() => void cli.install()}>
              {card.install}
            </button>
          )}
        </div>
      </section>
      <h2 className="vorn-cli-howto font-semibold">{T.howTo}</h2>
      <dl className="vorn-cli-uses">
        <dt className="font-mono">{T.here}</dt>
        <dd className="text-muted-foreground">{T.hereText}</dd>
        <dt className="font-mono">{T.there(platform)}</dt>
        <dd className="text-muted-foreground">{T.thereText}</dd>
      </dl>
    </div>
  );
}
