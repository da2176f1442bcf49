import { useTranslation } from 'react-i18next';
import { PageContainer, PageHeader } from '../components/Page';

// Stands in for a page that is not built yet: its title, so routing can be seen to work.
export function PlaceholderPage({ titleKey, frame = 'panel' }: { titleKey: string; frame?: 'panel' | 'window' }) {
  const { t } = useTranslation();
  if (frame === 'window') {
    return (
      <div className="flex h-full items-center justify-center bg-background p-8">
        <h1 className="font-display text-[22px] font-semibold">{t(titleKey)}</h1>
      </div>
    );
  }
  return (
    <PageContainer>
      <PageHeader title={t(titleKey)} />
    </PageContainer>
  );
}
